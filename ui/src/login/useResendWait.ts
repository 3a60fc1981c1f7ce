// The wait before a new code may be asked for: 60 seconds counted down on one repeating timer,
// which a restart replaces (never a second one) and leaving the page stops.
import { useCallback, useEffect, useRef, useState } from "react";

export const RESEND_WAIT_SECONDS = 60;
const TICK_MS = 1000;

export function useResendWait() {
  const [wait, setWait] = useState<number | null>(null);
  const waitRef = useRef<number | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);

  const write = (value: number | null) => {
    waitRef.current = value;
    setWait(value);
  };
  const stop = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  const start = useCallback(() => {
    stop();
    write(RESEND_WAIT_SECONDS);
    timer.current = setInterval(() => {
      const left = waitRef.current;
      if (left === null || left <= 1) {
        stop();
        write(null);
      } else {
        write(left - 1);
      }
    }, TICK_MS);
  }, [stop]);

  useEffect(() => stop, [stop]);

  return { wait, start };
}
