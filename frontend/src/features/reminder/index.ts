export { Reminder, type ReminderProps } from "./reminder-dialog";
