// Stand-in for the dashboard until it takes its place in ../views.ts.
import { useNavigate } from "react-router-dom";
import { useI18n } from "../../i18n";
import { TitleBar } from "../TitleBar";
import { useAuthStore } from "../views";

export function DashboardPage() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const logout = useAuthStore((s) => s.logout);
  return (
    <div className="view-standin" data-view="dashboard">
      <TitleBar minimal />
      <div className="view-standin__body">
        <h1 className="about-box__title">{t("app.name")}</h1>
        <button type="button" className="btn-ghost" onClick={() => navigate("/settings")}>
          {t("dashboard.settings")}
        </button>
        <button type="button" className="btn-ghost" onClick={() => void logout().then(() => navigate("/login"))}>
          {t("dashboard.logout")}
        </button>
      </div>
    </div>
  );
}
