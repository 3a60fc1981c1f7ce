// What the frame shows on its routes and the sign-in state it guards them with. Each line names
// where its part lives; a view that is not built yet points at its stand-in.
export { LoginPage } from "./standins/LoginPage";
export { DashboardPage } from "./standins/DashboardPage";
export { SettingsPage } from "../settings/SettingsPage";
export { useAuthStore } from "./standins/authStore";
