// A stand-in for the GTK shell in unit tests: runs the user script of PROTOCOL.md and answers
// posted messages the way the shell does (JSON envelopes as text).
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

export interface Posted {
  cmd: string;
  args: Record<string, unknown>;
}
export type Responder = (message: Posted) => unknown;

const protocol = readFileSync(resolve(import.meta.dirname, "../PROTOCOL.md"), "utf8");

/** The document-start user script exactly as PROTOCOL.md gives it. */
export function userScriptSource(label: string, token: string): string {
  const match = /## 2\. User script[\s\S]*?```js\n([\s\S]*?)```/.exec(protocol);
  if (!match) throw new Error("PROTOCOL.md has no user script block");
  return match[1].replace("LABEL_JSON", JSON.stringify(label)).replace("TOKEN_JSON", JSON.stringify(token));
}

export class FakeShell {
  readonly posted: Posted[] = [];
  respond: Responder = () => ({ ok: true, value: null });

  readonly foreign: unknown[] = [];
  private readonly token = "t-" + Math.random().toString(36).slice(2);

  /** Registers the raw message handler `kv`, then runs the user script, as WebKit does. */
  install(label: string): void {
    Object.defineProperty(globalThis, "webkit", {
      configurable: true,
      value: {
        messageHandlers: {
          kv: {
            postMessage: (raw: { token?: unknown; msg?: Posted }) => {
              // The shell reads the message as JSON; so does the fake.
              const wrapped = JSON.parse(JSON.stringify(raw)) as { token?: unknown; msg?: Posted };
              if (wrapped.token !== this.token || !wrapped.msg) {
                this.foreign.push(wrapped);
                return Promise.resolve(JSON.stringify({ ok: false, error: "not from our top frame" }));
              }
              const copy = wrapped.msg;
              this.posted.push(copy);
              try {
                const reply = this.respond(copy);
                // A responder may answer later, with a promise of its reply.
                const text = (r: unknown) => (typeof r === "string" ? r : JSON.stringify(r));
                return reply instanceof Promise ? reply.then(text) : Promise.resolve(text(reply));
              } catch (e) {
                return Promise.reject(e);
              }
            },
          },
        },
      },
    });
    new Function(userScriptSource(label, this.token))();
  }

  /** Delivers an event record to a page handler, as the shell's function call does. */
  deliver(handler: number, record: unknown): void {
    const bridge = (globalThis as { __KV_BRIDGE__?: { deliver(h: number, j: string): void } })
      .__KV_BRIDGE__;
    bridge!.deliver(handler, JSON.stringify(record));
  }
}
