// A stand-in for the GTK shell in unit tests: runs the shell's own user script over a handler
// shaped as WebKit's and answers posted messages the way the shell does (JSON envelopes as text).
import { installWebKitHandler, userScriptSource } from "./userScript.mjs";

export interface Posted {
  cmd: string;
  args: Record<string, unknown>;
}
export type Responder = (message: Posted) => unknown;

export class FakeShell {
  readonly posted: Posted[] = [];
  respond: Responder = () => ({ ok: true, value: null });

  readonly foreign: unknown[] = [];
  private readonly token = "t-" + Math.random().toString(36).slice(2);

  /** Registers the raw message handler `kv`, then runs the user script, as WebKit does. */
  install(label: string): void {
    installWebKitHandler(globalThis, (message) => {
      // The handler passes a copy of the message's JSON value, as the shell reads it.
      const wrapped = message as { token?: unknown; msg?: Posted };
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
    });
    new Function(userScriptSource(label, this.token))();
  }

  /** Delivers an event record to a page handler, as the shell's function call does. */
  deliver(handler: number, record: unknown): void {
    const bridge = (globalThis as { __KV_BRIDGE__?: { deliver(h: number, j: string): void } })
      .__KV_BRIDGE__;
    bridge!.deliver(handler, JSON.stringify(record));
  }

  /** Answers the call the shell acknowledged as {"pending": id}, as the shell's later function call does. */
  settle(id: number, reply: unknown): void {
    const bridge = (globalThis as { __KV_BRIDGE__?: { settle(i: number, j: string): void } }).__KV_BRIDGE__;
    bridge!.settle(id, JSON.stringify(reply));
  }

  /** Delivers several records in one call, as a hidden window's batched delivery does. */
  deliverAll(deliveries: [handler: number, record: unknown][]): void {
    const bridge = (globalThis as { __KV_BRIDGE__?: { deliverAll(j: string): void } }).__KV_BRIDGE__;
    bridge!.deliverAll(JSON.stringify(deliveries));
  }
}
