// The main window's own title bar (the window has no native frame): drag to move, double-click to
// maximize or restore, and the minimize, maximize/restore and close buttons (the first two only
// where the desktop has those states).
import { Copy, Maximize2, Minus, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useState, type MouseEvent } from "react";
import { DRAG_REGION_ATTRIBUTE, getCurrentWindow, isInShell } from "../bridge";
import { useI18n } from "../i18n";

const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" };
const ignore = () => undefined;

export function TitleBar({ minimal = false }: { minimal?: boolean }) {
  const { t } = useI18n();
  const win = useMemo(() => (isInShell() ? getCurrentWindow() : null), []);
  const [maximized, setMaximized] = useState(false);
  // A desktop without a minimised or maximised state (sway) gets no button that asks for it.
  const [canMinimize, setCanMinimize] = useState(true);
  const [canMaximize, setCanMaximize] = useState(true);

  useEffect(() => {
    if (!win) return;
    win.isMinimizable().then((m) => setCanMinimize(m !== false), ignore);
    win.isMaximizable().then((m) => setCanMaximize(m !== false), ignore);
  }, [win]);

  // Each answer sets the state when it arrives; the later answer wins.
  const refresh = useCallback(() => {
    win?.isMaximized().then((m) => setMaximized(m === true), ignore);
  }, [win]);

  useEffect(() => {
    if (!win) return;
    refresh();
    let removed = false;
    let unlisten: (() => Promise<void>) | null = null;
    win.onResized(refresh).then(
      (stop) => {
        if (removed) void stop().catch(ignore);
        else unlisten = stop;
      },
      ignore,
    );
    return () => {
      removed = true;
      void unlisten?.().catch(ignore);
    };
  }, [win, refresh]);

  const toggleMaximize = () => {
    if (canMaximize) win?.toggleMaximize().then(refresh, ignore);
  };

  // The bar handles its own presses, so the shell's drag-region handling never sees them as
  // well: one press starts one drag, one double press toggles once.
  const onBarMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    if (!win) return;
    if (event.detail === 2) toggleMaximize();
    else if (event.detail === 1) void win.startDragging().catch(ignore);
  };
  // Presses on the buttons never reach the bar.
  const stopPress = (event: MouseEvent<HTMLElement>) => event.stopPropagation();

  return (
    <header className="title-bar" {...dragRegion} onMouseDown={onBarMouseDown}>
      <div className="title-bar__left" {...dragRegion}>
        {!minimal && (
          <span className="title-bar__name" {...dragRegion}>
            {t("app.name")}
          </span>
        )}
      </div>
      <div className="title-bar__buttons" onMouseDown={stopPress} onDoubleClick={stopPress}>
        {canMinimize && (
          <button
            type="button"
            className="title-bar__button"
            aria-label={t("window.minimize")}
            onClick={() => void win?.minimize().catch(ignore)}
          >
            <Minus size={12} aria-hidden="true" />
          </button>
        )}
        {canMaximize && (
          <button
            type="button"
            className="title-bar__button"
            aria-label={t(maximized ? "window.restore" : "window.maximize")}
            onClick={toggleMaximize}
          >
            {maximized ? <Copy size={11} aria-hidden="true" /> : <Maximize2 size={11} aria-hidden="true" />}
          </button>
        )}
        <button
          type="button"
          className="title-bar__button title-bar__button--close"
          aria-label={t("window.close")}
          onClick={() => void win?.close().catch(ignore)}
        >
          <X size={12} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
