// Small pieces of the dashboard: the service's wordmark, section headers and statistic cells.
import type { ReactNode } from "react";
import { PUBLISHER_NAME } from "../about";

export interface ServiceWordmarkProps {
  className?: string;
  compact?: boolean;
  theme?: "light" | "dark";
}

export function ServiceWordmark({ className, compact = false, theme = "light" }: ServiceWordmarkProps) {
  const words = PUBLISHER_NAME.toUpperCase().split(" ");
  const classes = ["wordmark", `wordmark--${theme}`, compact ? "wordmark--compact" : null, className];
  return (
    <span className={classes.filter(Boolean).join(" ")} role="img" aria-label={words.join(" ")}>
      {words.map((word, i) => (
        <span key={i} className={i === 1 ? "wordmark__accent" : "wordmark__word"} aria-hidden="true">
          {word}
        </span>
      ))}
    </span>
  );
}

export function SectionHeader({ label }: { label: string }) {
  return (
    <div className="section-header">
      <h2 className="section-header__label">{label}</h2>
      <span className="section-header__rule" aria-hidden="true" />
    </div>
  );
}

export interface StatCellProps {
  icon: ReactNode;
  label: string;
  value: string;
  color: string;
}

export function StatCell({ icon, label, value, color }: StatCellProps) {
  return (
    <div className="stat-cell">
      <span className="stat-cell__icon" style={{ color }} aria-hidden="true">
        {icon}
      </span>
      <div>
        <div className="stat-cell__value" style={{ color }}>
          {value}
        </div>
        <div className="stat-cell__label">{label}</div>
      </div>
    </div>
  );
}
