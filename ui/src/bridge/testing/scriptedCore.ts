// The application core as page tests see it: a FakeShell whose commands answer from a script
// (a value now, later through a promise, or an error) and whose event listeners the test can
// emit to, as the core's emit would.
import { FakeShell, type Posted } from "./fakeShell";

/** A command's body: its value, a promise of it, or a throw / rejection for an error answer. */
export type CommandBody = (args: Record<string, unknown>) => unknown;

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

interface Listener {
  event: string;
  handler: number;
  target: unknown;
}

export class ScriptedCore {
  readonly shell = new FakeShell();
  private readonly bodies = new Map<string, CommandBody>();
  /** Registered listeners by listener id. */
  readonly listeners = new Map<number, Listener>();
  private nextListenerId = 1;

  /** Runs the shell's user script for a window `label`; once per page. */
  install(label = "main"): void {
    this.shell.respond = (m) => this.answer(m);
    this.shell.install(label);
  }

  /** Sets the body of a command; commands without one answer null. */
  on(cmd: string, body: CommandBody): this {
    this.bodies.set(cmd, body);
    return this;
  }

  /** Forgets the bodies, the listeners and the posted messages. */
  reset(): void {
    this.bodies.clear();
    this.listeners.clear();
    this.shell.posted.length = 0;
  }

  get posted(): Posted[] {
    return this.shell.posted;
  }

  /** The names of the commands called so far, shell operations left out. */
  commands(): string[] {
    return this.posted.map((p) => p.cmd).filter((cmd) => !cmd.startsWith("plugin:"));
  }

  /** The events that have a listener now, in registration order. */
  listenedEvents(): string[] {
    return [...this.listeners.values()].map((l) => l.event);
  }

  /** Delivers an event to every listener of it, as the core's emit does. */
  emit(event: string, payload: unknown): void {
    for (const [id, l] of this.listeners) {
      if (l.event === event) this.shell.deliver(l.handler, { event, id, payload });
    }
  }

  private answer(m: Posted): unknown {
    if (m.cmd === "plugin:event|listen") {
      const body = this.bodies.get(m.cmd);
      const id = this.nextListenerId++;
      const register = () => {
        this.listeners.set(id, { event: String(m.args.event), handler: Number(m.args.handler), target: m.args.target });
        return { ok: true, value: id };
      };
      if (!body) return register();
      // A scripted registration: its body decides when (and whether) the listener is in place.
      return Promise.resolve(this.settle(() => body(m.args))).then((reply) =>
        (reply as { ok: boolean }).ok ? register() : reply,
      );
    }
    if (m.cmd === "plugin:event|unlisten") {
      this.listeners.delete(Number(m.args.eventId));
      return { ok: true, value: null };
    }
    const body = this.bodies.get(m.cmd);
    if (!body) return { ok: true, value: null };
    return this.settle(() => body(m.args));
  }

  private settle(run: () => unknown): Promise<unknown> | unknown {
    const envelope = (value: unknown) => ({ ok: true, value: value === undefined ? null : value });
    const failure = (reason: unknown) => ({ ok: false, error: String(reason) });
    let result: unknown;
    try {
      result = run();
    } catch (e) {
      return failure(e);
    }
    return result instanceof Promise ? result.then(envelope, failure) : envelope(result);
  }
}
