import "./update.css";

export { UpdateButton, updateButtonLabel } from "./components/update-button";
export { UpdateDialog } from "./components/update-dialog";
export { type UpdateControls, useUpdateControls } from "./hooks/use-update-controls";
export { updateSizeMB } from "./update-size";
