export { StatisticsDialog, StatisticsWarmUp } from "./statistics-dialog";
