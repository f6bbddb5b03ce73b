import { ChevronDown } from "lucide-react";
import { memo, useId } from "react";

export interface SelectOption {
  value: string;
  label: string;
}

/**
 * A caption over a native drop-down: the caption is the drop-down's label,
 * so it is also its accessible name. Redrawn only when a property changes,
 * so pass the same options array while the list stays the same.
 */
export const SelectField = memo(function SelectField({
  label,
  value,
  options,
  disabled,
  onChange,
  wide,
}: {
  label: string;
  value: string;
  options: SelectOption[];
  disabled?: boolean;
  onChange: (value: string) => void;
  wide?: boolean;
}) {
  const id = useId();
  // The chosen entry in full as the tooltip: a narrow field cuts it.
  const chosen = options.find((o) => o.value === value)?.label;
  return (
    <div className={wide ? "field field--wide" : "field"}>
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <div className="field-control">
        <select id={id} value={value} title={chosen} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
          {options.map((o, i) => (
            <option key={`${i}:${o.value}`} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
        <ChevronDown className="field-chevron" size={14} aria-hidden="true" />
      </div>
    </div>
  );
});
