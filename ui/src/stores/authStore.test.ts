import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ScriptedCore, deferred } from "../bridge/testing/scriptedCore";
import { createAuthStore } from "./authStore";

const core = new ScriptedCore();
beforeAll(() => core.install("main"));
beforeEach(() => core.reset());

const user = { id: 7, email: "ana@example.com", name: "Ana", username: "ana", workspace_id: null };
const signedIn = { success: true, user, error: null };
const codeRequest = { success: false, user: null, error: null, mfa_required: true, email: "ana@example.com", dev_code: "042917" };
const failure = { success: false, user: null, error: "Confirma o teu email antes de entrar." };
const rejected = () => Promise.reject("Command cmd_login not allowed by ACL");

type Store = ReturnType<typeof createAuthStore>;
const data = (store: Store) => {
  const { isAuthenticated, user, isLoading, error } = store.getState();
  return { isAuthenticated, user, isLoading, error };
};

describe("AuthStore sign-in steps", () => {
  it("sends the typed values under payload, exactly as typed", async () => {
    const store = createAuthStore();
    await store.getState().login(" ana@example.com", "p w", " https://x.test/ ");
    await store.getState().verifyMfa("ana@example.com", "123456", "");
    await store.getState().resendMfa("typed@example.com", "pw", "https://y.test");
    expect(core.posted.map((p) => [p.cmd, p.args])).toEqual([
      ["cmd_login", { payload: { email: " ana@example.com", password: "p w", api_url: " https://x.test/ " } }],
      ["cmd_mfa_verify", { payload: { email: "ana@example.com", code: "123456", api_url: "" } }],
      ["cmd_mfa_send", { payload: { email: "typed@example.com", password: "pw", api_url: "https://y.test" } }],
    ]);
  });

  // Each row: the action, the command's body, the answer and the state afterwards. The state
  // starts signed out with an old error, so every row also shows what the action clears.
  const rows: {
    name: string;
    action: "login" | "verifyMfa" | "resendMfa";
    cmd: string;
    body: () => unknown;
    answer: unknown;
    after: { isAuthenticated: boolean; user: unknown; error: string | null };
  }[] = [
    { name: "login signed in", action: "login", cmd: "cmd_login", body: () => signedIn, answer: { status: "authenticated" }, after: { isAuthenticated: true, user, error: null } },
    {
      name: "login asks for a code",
      action: "login",
      cmd: "cmd_login",
      body: () => codeRequest,
      answer: { status: "mfa", email: "ana@example.com", devCode: "042917", devHint: null },
      after: { isAuthenticated: false, user: null, error: null },
    },
    { name: "login fails", action: "login", cmd: "cmd_login", body: () => failure, answer: { status: "error", message: failure.error }, after: { isAuthenticated: false, user: null, error: failure.error } },
    {
      name: "login success without user",
      action: "login",
      cmd: "cmd_login",
      body: () => ({ success: true, user: null, error: null }),
      answer: { status: "error", message: "Credenciais inválidas" },
      after: { isAuthenticated: false, user: null, error: "Credenciais inválidas" },
    },
    {
      name: "login rejected",
      action: "login",
      cmd: "cmd_login",
      body: rejected,
      answer: { status: "error", message: "Erro de conexão com o servidor" },
      after: { isAuthenticated: false, user: null, error: "Erro de conexão com o servidor" },
    },
    { name: "verify signed in", action: "verifyMfa", cmd: "cmd_mfa_verify", body: () => signedIn, answer: { status: "authenticated" }, after: { isAuthenticated: true, user, error: null } },
    {
      name: "verify answered with a new code request: wrong code",
      action: "verifyMfa",
      cmd: "cmd_mfa_verify",
      body: () => codeRequest,
      answer: { status: "mfa", email: "ana@example.com", devCode: "042917", devHint: null },
      after: { isAuthenticated: false, user: null, error: "Código inválido" },
    },
    {
      name: "verify fails",
      action: "verifyMfa",
      cmd: "cmd_mfa_verify",
      body: () => ({ success: false, user: null, error: "Failed to parse MFA verify response" }),
      answer: { status: "error", message: "Failed to parse MFA verify response" },
      after: { isAuthenticated: false, user: null, error: "Failed to parse MFA verify response" },
    },
    {
      name: "verify rejected",
      action: "verifyMfa",
      cmd: "cmd_mfa_verify",
      body: rejected,
      answer: { status: "error", message: "Erro de conexão com o servidor" },
      after: { isAuthenticated: false, user: null, error: "Erro de conexão com o servidor" },
    },
    {
      name: "resend sends a code",
      action: "resendMfa",
      cmd: "cmd_mfa_send",
      body: () => ({ ...codeRequest, dev_hint: "dica" }),
      answer: { status: "mfa", email: "ana@example.com", devCode: "042917", devHint: "dica" },
      after: { isAuthenticated: false, user: null, error: null },
    },
    {
      name: "resend signed in without a code: an error",
      action: "resendMfa",
      cmd: "cmd_mfa_send",
      body: () => ({ success: false, user: null, error: "Resposta inesperada: autenticado sem MFA" }),
      answer: { status: "error", message: "Resposta inesperada: autenticado sem MFA" },
      after: { isAuthenticated: false, user: null, error: "Resposta inesperada: autenticado sem MFA" },
    },
    {
      name: "resend rejected",
      action: "resendMfa",
      cmd: "cmd_mfa_send",
      body: rejected,
      answer: { status: "error", message: "Erro de conexão com o servidor" },
      after: { isAuthenticated: false, user: null, error: "Erro de conexão com o servidor" },
    },
  ];
  it.each(rows)("$name", async ({ action, cmd, body, answer, after }) => {
    const store = createAuthStore();
    store.setState({ error: "old" });
    const pending = deferred();
    core.on(cmd, () => pending.promise.then(body));
    const running = store.getState()[action]("ana@example.com", "x", "https://x.test");
    expect(data(store)).toEqual({ isAuthenticated: false, user: null, isLoading: true, error: null });
    pending.resolve(undefined);
    expect(await running).toEqual(answer);
    expect(data(store)).toEqual({ ...after, isLoading: false });
  });

  it("resend never changes who is signed in", async () => {
    const store = createAuthStore();
    store.setState({ isAuthenticated: true, user });
    for (const body of [() => codeRequest, () => failure, () => signedIn, rejected]) {
      core.on("cmd_mfa_send", body);
      await store.getState().resendMfa("a", "b", "c");
      expect(store.getState()).toMatchObject({ isAuthenticated: true, user, isLoading: false });
    }
  });

  it("overlapping actions: each writes when its own call settles, the later one wins", async () => {
    const store = createAuthStore();
    const first = deferred();
    const second = deferred();
    let n = 0;
    core.on("cmd_login", () => (n++ === 0 ? first.promise : second.promise));
    const a = store.getState().login("a", "b", "c");
    const b = store.getState().login("a", "b", "c");
    second.resolve(failure);
    await b;
    expect(data(store)).toMatchObject({ isAuthenticated: false, error: failure.error, isLoading: false });
    first.resolve(signedIn);
    await a;
    // A sign-in writes who is signed in; the other call's error text stays.
    expect(data(store)).toEqual({ isAuthenticated: true, user, error: failure.error, isLoading: false });
  });
});

describe("AuthStore session", () => {
  const checks: [string, () => unknown, boolean][] = [
    ["confirmed", () => signedIn, true],
    ["no session found", () => ({ success: false, user: null, error: "No session found" }), false],
    ["success without user", () => ({ success: true, user: null, error: null }), false],
    ["rejected", () => Promise.reject("bridge down"), false],
  ];
  it.each(checks)("checkSession: %s; never writes error", async (_name, body, signedInAfter) => {
    const store = createAuthStore();
    store.setState({ isAuthenticated: !signedInAfter, user: signedInAfter ? null : user, error: "kept" });
    const pending = deferred();
    core.on("cmd_validate_session", () => pending.promise.then(body));
    const running = store.getState().checkSession();
    expect(store.getState().isLoading).toBe(true);
    pending.resolve(undefined);
    await running;
    expect(core.posted.map((p) => [p.cmd, p.args])).toEqual([["cmd_validate_session", {}]]);
    expect(data(store)).toEqual({ isAuthenticated: signedInAfter, user: signedInAfter ? user : null, isLoading: false, error: "kept" });
  });

  it.each([
    ["answered", () => null],
    ["rejected", () => Promise.reject("network")],
  ])("logout %s: signed out once the call settles; isLoading and error as they were", async (_name, body) => {
    const store = createAuthStore();
    store.setState({ isAuthenticated: true, user, isLoading: true, error: "kept" });
    const pending = deferred();
    core.on("cmd_logout", () => pending.promise.then(body));
    const running = store.getState().logout();
    await Promise.resolve();
    expect(data(store)).toEqual({ isAuthenticated: true, user, isLoading: true, error: "kept" });
    pending.resolve(undefined);
    await running;
    expect(data(store)).toEqual({ isAuthenticated: false, user: null, isLoading: true, error: "kept" });
    expect(core.commands()).toEqual(["cmd_logout"]);
  });

  it("logout called again while one runs joins it: one cmd_logout; a later call starts another", async () => {
    const store = createAuthStore();
    store.setState({ isAuthenticated: true, user });
    const pending = deferred();
    core.on("cmd_logout", () => pending.promise.then(() => null));
    const first = store.getState().logout();
    const second = store.getState().logout();
    expect(second).toBe(first);
    pending.resolve(undefined);
    await Promise.all([first, second]);
    expect(core.commands()).toEqual(["cmd_logout"]);
    expect(data(store)).toMatchObject({ isAuthenticated: false, user: null });
    await store.getState().logout();
    expect(core.commands()).toEqual(["cmd_logout", "cmd_logout"]);
  });

  it("clearError clears only the error", () => {
    const store = createAuthStore();
    store.setState({ isAuthenticated: true, user, error: "x" });
    store.getState().clearError();
    expect(data(store)).toEqual({ isAuthenticated: true, user, isLoading: false, error: null });
  });
});

describe("AuthStore session notice", () => {
  // The core's line beside the session: from the answer, then from its event once the keyring has
  // answered (the token kept, or kept for this run only); a notice after a sign-out is dropped.
  it("follows the answer and then the core's notice event while someone is signed in", async () => {
    const store = createAuthStore();
    const unlisten = await store.getState().listenForSessionNotice();
    core.on("cmd_login", () => ({ ...signedIn, session_notice: "until_stored" }));
    await store.getState().login("ana@example.com", "pw", "");
    expect(store.getState().sessionNotice).toBe("until_stored");
    for (const [notice, shown] of [
      ["this_run_only", "this_run_only"],
      [null, null],
      ["this_run_only_no_keyring_service", "this_run_only_no_keyring_service"],
      ["something else", null],
    ] as const) {
      core.emit("auth:session_notice", { notice });
      expect(store.getState().sessionNotice).toBe(shown);
    }
    core.on("cmd_logout", () => null);
    await store.getState().logout();
    core.emit("auth:session_notice", { notice: "this_run_only" });
    expect(store.getState().sessionNotice).toBe(null);
    await unlisten();
  });
});
