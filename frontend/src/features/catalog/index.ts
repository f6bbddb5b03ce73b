export { SelectionPanel } from "./components/selection-panel";
export { type CatalogModel, PARTIAL_REFRESH_PREFIX, useCatalog } from "./hooks/use-catalog";
