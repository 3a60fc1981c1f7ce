// The page side of the shell's page bridge (see PROTOCOL.md): command calls with reply
// envelopes, event subscriptions, the current window's label and the inside-the-shell test.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type Args = Record<string, unknown>;

export interface EventRecord<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventTarget = { kind: "Any" } | { kind: "Window"; label: string };
export type UnlistenFn = () => Promise<void>;

interface ShellBridge {
  readonly label: string;
  readonly callbacks: Map<number, (record: EventRecord) => void>;
  deliver(handler: number, json: string): void;
  /** Several records at once: the JSON text of [[handler, record], ...], in their order. */
  deliverAll(json: string): void;
}

interface MessageHandler {
  postMessage(message: { cmd: string; args: Args }): Promise<unknown>;
}

type ShellGlobal = typeof globalThis & {
  __KV_SHELL__?: boolean;
  __KV_BRIDGE__?: ShellBridge;
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
};

const HANDLER_NAME = "kv";
const NOT_IN_SHELL = "Kerbvane shell bridge not available";

function shellGlobal(): ShellGlobal {
  return globalThis as ShellGlobal;
}

/** True when the page runs inside our shell (the user script set the presence flag). */
export function isInShell(): boolean {
  return shellGlobal().__KV_SHELL__ === true;
}

/** The label of the window this page runs in ("main", "live-overlay"); null outside the shell. */
export function currentWindowLabel(): string | null {
  return shellGlobal().__KV_BRIDGE__?.label ?? null;
}

function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) return String(reason.message);
  return String(reason);
}

function readEnvelope(reply: unknown): { ok: true; value: unknown } | { ok: false; error: string } {
  let envelope: unknown = reply;
  if (typeof reply === "string") {
    try {
      envelope = JSON.parse(reply);
    } catch {
      return { ok: false, error: "malformed reply from the shell" };
    }
  }
  if (envelope && typeof envelope === "object" && "ok" in envelope) {
    const e = envelope as { ok: unknown; value?: unknown; error?: unknown };
    if (e.ok === true) return { ok: true, value: e.value === undefined ? null : e.value };
    if (e.ok === false) return { ok: false, error: errorText(e.error) };
  }
  return { ok: false, error: "malformed reply from the shell" };
}

/**
 * Calls a command of the core (`cmd_...`) or of the shell (`plugin:<module>|<command>`).
 * Resolves with the answer; rejects with the error as a plain string.
 */
export function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  const handler = shellGlobal().webkit?.messageHandlers?.[HANDLER_NAME];
  if (!handler) return Promise.reject(NOT_IN_SHELL);
  let sent: Promise<unknown>;
  try {
    sent = Promise.resolve(handler.postMessage({ cmd, args }));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
  return sent.then(
    (reply) => {
      const envelope = readEnvelope(reply);
      if (envelope.ok) return envelope.value as T;
      throw envelope.error;
    },
    (reason: unknown) => {
      throw errorText(reason);
    },
  );
}

let nextHandlerId = 1;

/**
 * Subscribes to an event. `target` defaults to every source ({kind: "Any"}). Resolves with a
 * function that removes the handler and tells the shell to stop delivering.
 */
export async function listen<T = unknown>(
  event: string,
  callback: (record: EventRecord<T>) => void,
  target: EventTarget = { kind: "Any" },
): Promise<UnlistenFn> {
  const bridge = shellGlobal().__KV_BRIDGE__;
  if (!bridge) throw NOT_IN_SHELL;
  const handler = nextHandlerId++;
  bridge.callbacks.set(handler, callback as (record: EventRecord) => void);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target, handler });
  } catch (e) {
    bridge.callbacks.delete(handler);
    throw e;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    bridge.callbacks.delete(handler);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}
