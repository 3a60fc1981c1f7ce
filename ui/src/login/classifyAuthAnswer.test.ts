import { describe, expect, it } from "vitest";
import { classifyAuthAnswer, signedInUser, type AuthAnswer } from "./classifyAuthAnswer";

const user = { id: 7, email: "ana@example.com", name: "Ana", username: null, workspace_id: 3 };

describe("classifyAuthAnswer", () => {
  const cases: [string, unknown, AuthAnswer][] = [
    ["signed in", { success: true, user, error: null }, { status: "authenticated" }],
    ["signed in, an error text beside it", { success: true, user, error: "x" }, { status: "authenticated" }],
    [
      "success without user: the error text",
      { success: true, user: null, error: "Session response missing user" },
      { status: "error", message: "Session response missing user" },
    ],
    ["success without user or text", { success: true, user: null, error: null }, { status: "error", message: "Credenciais inválidas" }],
    ["user without success", { success: false, user, error: null }, { status: "error", message: "Credenciais inválidas" }],
    [
      "a code request with development code and hint",
      { success: false, user: null, error: null, mfa_required: true, email: "a@b.c", dev_code: "123456", dev_hint: "veja o log" },
      { status: "mfa", email: "a@b.c", devCode: "123456", devHint: "veja o log" },
    ],
    [
      "a code request without development code",
      { success: false, user: null, error: null, mfa_required: true, email: "a@b.c" },
      { status: "mfa", email: "a@b.c", devCode: null, devHint: null },
    ],
    [
      "a code request without e-mail is an error",
      { success: false, user: null, error: null, mfa_required: true },
      { status: "error", message: "Credenciais inválidas" },
    ],
    [
      "a code request with an empty e-mail is an error, with its text",
      { success: false, user: null, error: "sem email", mfa_required: true, email: "" },
      { status: "error", message: "sem email" },
    ],
    [
      "mfa_required not exactly true",
      { success: false, user: null, error: null, mfa_required: "true", email: "a@b.c" },
      { status: "error", message: "Credenciais inválidas" },
    ],
    [
      "the core's failure text, unchanged",
      { success: false, user: null, error: "Login failed (500): <b>boom</b>" },
      { status: "error", message: "Login failed (500): <b>boom</b>" },
    ],
    ["an empty failure text", { success: false, user: null, error: "" }, { status: "error", message: "Credenciais inválidas" }],
    ["null", null, { status: "error", message: "Credenciais inválidas" }],
    ["a text", "ok", { status: "error", message: "Credenciais inválidas" }],
  ];
  it.each(cases)("%s", (_name, answer, expected) => expect(classifyAuthAnswer(answer)).toEqual(expected));
});

describe("signedInUser", () => {
  it("is the user only together with success true", () => {
    expect(signedInUser({ success: true, user })).toBe(user);
    expect(signedInUser({ success: true, user: null })).toBeNull();
    expect(signedInUser({ success: true, user: "Ana" })).toBeNull();
    expect(signedInUser({ success: 1, user })).toBeNull();
    expect(signedInUser(undefined)).toBeNull();
  });
});
