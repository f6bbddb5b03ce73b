export { StatisticsDialog } from "./statistics-dialog";
