import { Plus, RefreshCw } from "lucide-react";
import { memo, type ReactNode, useId, useMemo } from "react";

import { type SelectOption, SelectField } from "@/components/ui/select-field";

import { areaName } from "@/lib/area-names";
import type { ProductInfo } from "@/lib/records";

import type { CatalogModel, SelectionChanges } from "../hooks/use-catalog";
import { isWatch } from "../lib/selection";

/**
 * The chosen product in full, on its own lines above the add button: the
 * drop-downs are two to a row and cut long models and styles.
 */
function chosenProduct(products: ProductInfo[], code: string): string {
  const product = code === "" ? undefined : products.find((p) => p.Code === code);
  if (!product) return "";
  return [product.Model, product.Capacity, product.Color].filter((part) => part !== "").join(" · ");
}

const FALLBACK_AREA: SelectOption = { value: "cn", label: areaName("cn") };

const plain = (values: string[]): SelectOption[] => values.map((v) => ({ value: v, label: v }));

/** The seven drop-downs; redrawn only when the catalog, the selection or their disabling changes. */
const SelectionFields = memo(function SelectionFields({
  catalog,
  selection,
  choices,
  disabled,
  model,
}: {
  catalog: CatalogModel["catalog"];
  selection: CatalogModel["selection"];
  choices: CatalogModel["choices"];
  disabled: boolean;
  model: SelectionChanges;
}) {
  const watch = isWatch(selection.model);
  // Each list is built once per catalog or selection that changes it.
  const areas = useMemo<SelectOption[]>(
    () =>
      catalog.areas.length > 0 ? catalog.areas.map((a) => ({ value: a.ShortCode, label: a.Title })) : [FALLBACK_AREA],
    [catalog.areas],
  );
  const models = useMemo(() => plain(choices.models), [choices.models]);
  const capacities = useMemo(() => plain(choices.capacities), [choices.capacities]);
  const colours = useMemo(() => choices.colours.map((p) => ({ value: p.Code, label: p.Color })), [choices.colours]);
  const provinces = useMemo(() => [{ value: "", label: "全部省份" }, ...plain(choices.provinces)], [choices.provinces]);
  const cities = useMemo(() => [{ value: "", label: "全部城市" }, ...plain(choices.cities)], [choices.cities]);
  const stores = useMemo<SelectOption[]>(
    () => [
      { value: "", label: `全部门店 · ${choices.storesInRange.length}` },
      ...choices.storesInRange.map((s) => ({ value: s.StoreNumber, label: s.CityStoreName })),
    ],
    [choices.storesInRange],
  );

  return (
    <div className="selection-fields">
      <SelectField
        label="地区"
        value={selection.area}
        options={areas}
        disabled={disabled}
        onChange={model.selectArea}
      />
      <SelectField
        label="型号"
        value={selection.model}
        options={models}
        disabled={disabled}
        onChange={model.selectModel}
      />
      <SelectField
        label={watch ? "尺寸" : "容量"}
        value={selection.capacity}
        options={capacities}
        disabled={disabled}
        onChange={model.selectCapacity}
      />
      <SelectField
        label={watch ? "款式" : "颜色"}
        value={selection.code}
        options={colours}
        disabled={disabled}
        onChange={model.selectCode}
      />
      <SelectField
        label="省份 / 州"
        value={selection.province}
        options={provinces}
        disabled={disabled}
        onChange={model.selectProvince}
      />
      <SelectField
        label="城市"
        value={selection.city}
        options={cities}
        disabled={disabled}
        onChange={model.selectCity}
      />
      <SelectField
        label="零售店"
        value={selection.store}
        options={stores}
        disabled={disabled}
        onChange={model.selectStore}
        wide
      />
    </div>
  );
});

/**
 * The left card: what to watch and where. `startButton` is drawn pinned to the
 * card's bottom under the add button.
 */
export const SelectionPanel = memo(function SelectionPanel({
  model,
  locked,
  startButton,
}: {
  model: CatalogModel;
  locked: boolean;
  startButton: ReactNode;
}) {
  const { catalog, selection, choices, loading, refreshing } = model;
  const fieldsOff = locked || loading;
  const chosenId = useId();
  const chosen = useMemo(() => chosenProduct(catalog.products, selection.code), [catalog.products, selection.code]);
  const { selectArea, selectModel, selectCapacity, selectCode, selectProvince, selectCity, selectStore } = model;
  const handlers = useMemo(
    () => ({ selectArea, selectModel, selectCapacity, selectCode, selectProvince, selectCity, selectStore }),
    [selectArea, selectModel, selectCapacity, selectCode, selectProvince, selectCity, selectStore],
  );

  return (
    <section className="card selection-panel" aria-labelledby="selection-title">
      <div className="card-heading">
        <h2 id="selection-title" className="card-title">
          添加监控
        </h2>
        <button
          type="button"
          className="text-button small-button"
          aria-label="更新产品和门店信息"
          title="从苹果官网增量更新产品和门店信息，保留已有监控"
          disabled={locked || loading || refreshing}
          onClick={() => void model.refresh()}
        >
          <RefreshCw size={13} aria-hidden="true" className={loading || refreshing ? "spin" : undefined} />
          {refreshing ? "更新中" : "更新目录"}
        </button>
      </div>
      <SelectionFields
        catalog={catalog}
        selection={selection}
        choices={choices}
        disabled={fieldsOff}
        model={handlers}
      />
      <div className="selection-actions">
        {chosen !== "" && (
          <p className="selection-chosen" id={chosenId}>
            {chosen}
          </p>
        )}
        <button
          type="button"
          className="button button--neutral"
          aria-describedby={chosen !== "" ? chosenId : undefined}
          disabled={locked || loading || selection.code === "" || choices.storesInRange.length === 0}
          onClick={() => void model.add()}
        >
          <Plus size={15} aria-hidden="true" />
          添加到监控列表
        </button>
        {startButton}
      </div>
    </section>
  );
});
