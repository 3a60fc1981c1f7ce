import { describe, expect, it } from "vitest";
import { firstChars, isStorageFull, sessionRefOf, simColor } from "./activity";

describe("isStorageFull", () => {
  it.each([
    ["Armazenamento do workspace cheio (limite 5 GB)", true],
    ["ARMAZENAMENTO DO WORKSPACE CHEIO", true],
    ["Workspace cheio", true],
    ["upload rejected: Storage Full", true],
    ["storage do plano está cheio", true],
    ["storage\nquase cheio", true],
    ["cheio de storage", false],
    ["storage fully used", true], // a plain match of the words
    ["storage at 80%", false],
    ["Par ACC incompleto (.ld sem .ldx)", false],
    ["", false],
  ])("%j -> %s", (text, full) => expect(isStorageFull(text)).toBe(full));
});

describe("sessionRefOf", () => {
  const bundle = { sim_id: "acc", session_name: "s1", primary_file: "/a.ld" };
  it.each([
    ["the bundle under bundle", { bundle, response: {} }, { session_name: "s1", sim_id: "acc" }],
    ["the payload itself when bundle is null", { bundle: null, ...bundle }, { session_name: "s1", sim_id: "acc" }],
    ["a bundle without sim_id", { bundle: { session_name: "s1" } }, undefined],
    ["a name that is no text", { bundle: { session_name: 3, sim_id: "acc" } }, undefined],
    ["not an object", "s1", undefined],
    ["null", null, undefined],
  ])("%s", (_name, payload, expected) => expect(sessionRefOf(payload)).toEqual(expected));
});

describe("simColor and firstChars", () => {
  it("colours known ids, slate for the rest", () => {
    expect(["acc", "iracing", "lmu", "ams2", "f1", "ac", "rf2", "toString"].map(simColor)).toEqual([
      "#00D4FF", "#FF6B35", "#C0392B", "#27AE60", "#E74C3C", "#8E44AD", "#94a3b8", "#94a3b8",
    ]);
  });
  it("cuts whole characters", () => {
    expect(firstChars("🏁🏁🏁", 2)).toBe("🏁🏁");
    expect(firstChars("abc", 60)).toBe("abc");
  });
});
