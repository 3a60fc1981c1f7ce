import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "./testing/fakeShell";
import {
  currentWindowLabel,
  getCurrentWindow,
  installShellBehaviours,
  invoke,
  isInShell,
  listen,
  MESSAGE_SENT_CHARS,
  openFolderDialog,
  openUrl,
} from "./index";

const shell = new FakeShell();

beforeAll(() => shell.install("main"));
beforeEach(() => {
  shell.posted.length = 0;
  shell.respond = () => ({ ok: true, value: null });
});

async function rejection(p: Promise<unknown>): Promise<unknown> {
  try {
    await p;
  } catch (e) {
    return e;
  }
  throw new Error("the call did not reject");
}

describe("inside the shell", () => {
  it("sees the presence flag and the window label set by the user script", () => {
    expect(isInShell()).toBe(true);
    expect(currentWindowLabel()).toBe("main");
  });

  it("posts {cmd, args} and resolves with the envelope's value", async () => {
    shell.respond = (m) => ({ ok: true, value: { echo: m.args, n: 3 } });
    await expect(invoke("cmd_get_settings", { locale: "pt" })).resolves.toEqual({
      echo: { locale: "pt" },
      n: 3,
    });
    await expect(invoke("cmd_get_sync_status")).resolves.toEqual({ echo: {}, n: 3 });
    expect(shell.posted).toEqual([
      { cmd: "cmd_get_settings", args: { locale: "pt" } },
      { cmd: "cmd_get_sync_status", args: {} },
    ]);
    expect(shell.foreign).toEqual([]); // every call carried the top frame's token
  });

  it("resolves null when the envelope carries no value", async () => {
    shell.respond = () => ({ ok: true });
    await expect(invoke("plugin:window|show", { label: "main" })).resolves.toBeNull();
  });

  it.each([
    ["an error envelope as text", () => JSON.stringify({ ok: false, error: "Command plugin:window|maximize not allowed by ACL" }), "Command plugin:window|maximize not allowed by ACL"],
    ["an error envelope as an object", () => ({ ok: false, error: "Detecção interrompida: x" }), "Detecção interrompida: x"],
    ["a failed postMessage", () => { throw new Error("handler gone"); }, "handler gone"],
    ["a reply that is not an envelope", () => "[1,2]", "malformed reply from the shell"],
  ])("rejects with a plain string for %s", async (_name, reply, text) => {
    shell.respond = reply as () => unknown;
    const reason = await rejection(invoke("plugin:window|maximize", { label: "main" }));
    expect(typeof reason).toBe("string");
    expect(reason).toBe(text);
  });

  it("delivers events to a listener and stops after unlisten", async () => {
    shell.respond = (m) => (m.cmd === "plugin:event|listen" ? { ok: true, value: 41 } : { ok: true, value: null });
    const seen: unknown[] = [];
    const unlisten = await listen("sync:upload_queued", (r) => seen.push(r.payload));
    const listenCall = shell.posted[0];
    expect(listenCall.cmd).toBe("plugin:event|listen");
    expect(listenCall.args.event).toBe("sync:upload_queued");
    expect(listenCall.args.target).toEqual({ kind: "Any" });
    const handler = listenCall.args.handler as number;
    expect(Number.isInteger(handler) && handler > 0).toBe(true);

    shell.deliver(handler, { event: "sync:upload_queued", id: 41, payload: { session_name: "a", sim_id: "acc" } });
    expect(seen).toEqual([{ session_name: "a", sim_id: "acc" }]);

    await unlisten();
    expect(shell.posted[1]).toEqual({ cmd: "plugin:event|unlisten", args: { event: "sync:upload_queued", eventId: 41 } });
    shell.deliver(handler, { event: "sync:upload_queued", id: 41, payload: 2 });
    expect(seen).toHaveLength(1);
    await unlisten();
    expect(shell.posted).toHaveLength(2);
  });

  it("gives each listener its own handler id", async () => {
    shell.respond = () => ({ ok: true, value: 1 });
    const a: unknown[] = [];
    const b: unknown[] = [];
    await listen("live:hint", (r) => a.push(r.payload));
    await listen("live:hint", (r) => b.push(r.payload));
    const [ha, hb] = shell.posted.map((p) => p.args.handler as number);
    expect(ha).not.toBe(hb);
    shell.deliver(hb, { event: "live:hint", id: 1, payload: "x" });
    expect(a).toEqual([]);
    expect(b).toEqual(["x"]);
  });

  it("takes a hidden window's batch in its order; a callback that throws stops none of the others", async () => {
    let id = 0;
    shell.respond = (m) => ({ ok: true, value: m.cmd === "plugin:event|listen" ? ++id : null });
    const seen: string[] = [];
    const unlistenStarted = await listen("sync:upload_started", (r) => {
      seen.push(`started ${r.payload}`);
      if (r.payload === "a") throw new Error("broken listener");
    });
    await listen("sync:upload_completed", (r) => seen.push(`completed ${r.payload}`));
    const [started, completed] = shell.posted.map((p) => p.args.handler as number);
    const record = (event: string, payload: string) => ({ event, id: 1, payload });
    vi.useFakeTimers();
    try {
      shell.deliverAll([
        [started, record("sync:upload_started", "a")],
        [completed, record("sync:upload_completed", "a")],
        [started + completed + 100, record("sync:upload_started", "nobody")],
        [started, record("sync:upload_started", "b")],
        [completed, record("sync:upload_completed", "b")],
      ]);
      expect(seen).toEqual(["started a", "completed a", "started b", "completed b"]);
      // The error is not swallowed: it is thrown again on its own, as the page's uncaught error.
      expect(() => vi.runOnlyPendingTimers()).toThrow("broken listener");
    } finally {
      vi.useRealTimers();
    }
    await unlistenStarted();
    shell.deliverAll([
      [started, record("sync:upload_started", "c")],
      [completed, record("sync:upload_completed", "c")],
    ]);
    expect(seen.slice(4)).toEqual(["completed c"]);
  });

  it("answers a call the shell acknowledged with the envelope settled later, before or after the acknowledgement", async () => {
    shell.respond = () => ({ pending: 7 });
    const late = invoke("cmd_login", { email: "a@b.c" });
    await new Promise((r) => setTimeout(r, 0));
    shell.settle(7, { ok: true, value: { signed_in: true } });
    await expect(late).resolves.toEqual({ signed_in: true });

    let acknowledge: (r: unknown) => void = () => undefined;
    shell.respond = () => new Promise((r) => (acknowledge = r));
    const early = invoke("cmd_logout");
    await new Promise((r) => setTimeout(r, 0));
    shell.settle(8, { ok: false, error: "Sessão expirada" });
    acknowledge({ pending: 8 });
    expect(await rejection(early)).toBe("Sessão expirada");
  });

  describe("a settle for an id this document was not acknowledged with", () => {
    // Answers each call with the next of `replies`, each when the test lets it go.
    function heldReplies() {
      const held: ((r: unknown) => void)[] = [];
      shell.respond = () => new Promise((r) => held.push(r));
      return held;
    }
    const tick = () => new Promise((r) => setTimeout(r, 0));
    const FORGED = { ok: true, value: "forged" };
    type Outcome = { value?: unknown; error?: unknown } | "waiting";
    const outcome = (p: Promise<unknown>) => {
      let seen: Outcome = "waiting";
      p.then(
        (value) => (seen = { value }),
        (error) => (seen = { error }),
      );
      return () => seen;
    };

    it.each([
      {
        name: "with no call waiting (a forged one, or one meant for the document before a reload)",
        before: async () => shell.settle(9001, FORGED),
        id: 9001,
      },
      {
        name: "while a call waits that is then answered at once",
        before: async () => {
          const held = heldReplies();
          const first = invoke("cmd_get_settings");
          await tick();
          shell.settle(9002, FORGED);
          held[0]({ ok: true, value: "its own" });
          await expect(first).resolves.toBe("its own");
        },
        id: 9002,
      },
      {
        name: "while a call waits that is then acknowledged with another id",
        before: async () => {
          const held = heldReplies();
          const first = invoke("cmd_login");
          await tick();
          shell.settle(9003, FORGED);
          held[0]({ pending: 9013 });
          await tick();
          shell.settle(9013, { ok: true, value: "its own" });
          await expect(first).resolves.toBe("its own");
        },
        id: 9003,
      },
      {
        name: "while a call waits whose reply fails",
        before: async () => {
          shell.respond = () => Promise.reject(new Error("handler gone"));
          const first = invoke("cmd_get_settings");
          shell.settle(9004, FORGED);
          expect(await rejection(first)).toBe("handler gone");
        },
        id: 9004,
      },
    ])("is dropped $name: a later call acknowledged with that id waits for its own answer", async ({ before, id }) => {
      await before();
      shell.respond = () => ({ pending: id });
      const later = outcome(invoke("cmd_validate_session"));
      await tick();
      await tick();
      expect(later()).toBe("waiting");
      shell.settle(id, { ok: true, value: "its own" });
      await tick();
      expect(later()).toEqual({ value: "its own" });
    });

    it("keeps no more settles than there are calls waiting for their reply", async () => {
      const held = heldReplies();
      const call = outcome(invoke("cmd_login"));
      await tick();
      // Two settles before the one waiting call's acknowledgement: only one can be its own.
      shell.settle(9101, { ok: true, value: "first" });
      shell.settle(9102, { ok: true, value: "second" });
      held[0]({ pending: 9101 });
      await tick();
      await tick();
      expect(call()).toBe("waiting");
      shell.settle(9101, { ok: true, value: "its own" });
      await tick();
      expect(call()).toEqual({ value: "its own" });
    });

    it("still answers each of several waiting calls with the settle that came before its acknowledgement", async () => {
      const held = heldReplies();
      const calls = [0, 1, 2].map(() => outcome(invoke("cmd_login")));
      await tick();
      [9202, 9200, 9201].forEach((id) => shell.settle(id, { ok: true, value: id }));
      held.forEach((reply, i) => reply({ pending: 9200 + i }));
      await tick();
      await tick();
      expect(calls.map((c) => c())).toEqual([{ value: 9200 }, { value: 9201 }, { value: 9202 }]);
    });
  });

  it("drops the handler when the shell refuses the subscription", async () => {
    shell.respond = () => ({ ok: false, error: "no" });
    const cb = vi.fn();
    expect(await rejection(listen("live:status", cb))).toBe("no");
    shell.deliver(shell.posted[0].args.handler as number, { event: "live:status", id: 1, payload: 1 });
    expect(cb).not.toHaveBeenCalled();
  });

  it("sends window operations with the window's label and logical sizes", async () => {
    const win = getCurrentWindow()!;
    shell.respond = (m) => ({ ok: true, value: m.cmd === "plugin:window|is_maximized" ? true : null });
    await expect(win.isMaximized()).resolves.toBe(true);
    await win.setMinSize(480, 680);
    await win.setSize(900, 650);
    await win.center();
    await win.onResized(() => undefined);
    expect(shell.posted).toEqual([
      { cmd: "plugin:window|is_maximized", args: { label: "main" } },
      { cmd: "plugin:window|set_min_size", args: { label: "main", value: { Logical: { width: 480, height: 680 } } } },
      { cmd: "plugin:window|set_size", args: { label: "main", value: { Logical: { width: 900, height: 650 } } } },
      { cmd: "plugin:window|center", args: { label: "main" } },
      {
        cmd: "plugin:event|listen",
        args: { event: "window:resized", target: { kind: "Window", label: "main" }, handler: expect.any(Number) },
      },
    ]);
  });

  it("calls the dialog and the opener with their arguments", async () => {
    shell.respond = (m) => ({ ok: true, value: m.cmd === "plugin:dialog|open" ? "/home/u/MoTeC" : null });
    await expect(openFolderDialog("Escolher pasta")).resolves.toBe("/home/u/MoTeC");
    await openUrl("https://example.org/");
    expect(shell.posted).toEqual([
      { cmd: "plugin:dialog|open", args: { options: { directory: true, multiple: false, title: "Escolher pasta" } } },
      { cmd: "plugin:opener|open_url", args: { url: "https://example.org/" } },
    ]);
  });

  describe("page behaviours", () => {
    beforeAll(() => installShellBehaviours());

    it("shows alert() as a native message box", () => {
      window.alert("Pasta inválida");
      expect(shell.posted).toEqual([{ cmd: "plugin:dialog|message", args: { message: "Pasta inválida" } }]);
    });

    it("sends a long text's start only, far more than the box shows and far less than 10 MB", () => {
      const body = "corpo da resposta; ".repeat(600_000);
      window.alert(`Falha no envio: ${body}`);
      const sent = (shell.posted.at(-1)?.args as { message: string }).message;
      expect(sent).toHaveLength(MESSAGE_SENT_CHARS);
      expect(sent.startsWith("Falha no envio: corpo da resposta; ")).toBe(true);
      expect(new TextEncoder().encode(sent).length).toBeGreaterThan(1000);
      window.alert("x".repeat(MESSAGE_SENT_CHARS));
      expect((shell.posted.at(-1)?.args as { message: string }).message).toHaveLength(MESSAGE_SENT_CHARS);
    });

    it("drags on a press directly on a drag region and toggles maximize on a double press", () => {
      document.body.innerHTML = '<div id="bar" data-kv-drag-region><span id="t">x</span><button id="b">-</button></div>';
      const press = (id: string, detail: number, button = 0) =>
        document.getElementById(id)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, detail, button }));
      press("bar", 1);
      press("bar", 2);
      press("b", 1); // a button inside the region
      press("t", 1); // content, not the region itself
      press("bar", 1, 2); // not the primary button
      expect(shell.posted.map((p) => p.cmd)).toEqual(["plugin:window|start_dragging", "plugin:window|toggle_maximize"]);
      expect(shell.posted[0].args).toEqual({ label: "main" });
    });
  });
});
