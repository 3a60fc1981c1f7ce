// What the frame shows on its routes and the sign-in state it guards them with.
export { LoginPage } from "../login/LoginPage";
export { DashboardPage } from "../dashboard/DashboardPage";
export { SettingsPage } from "../settings/SettingsPage";
export { useAuthStore } from "../stores/authStore";
