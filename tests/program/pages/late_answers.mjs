// Page calls answered long after they were made. WebKit hands each message to the shell in a
// script context that it lets go once no message has come for some seconds, and makes anew for the
// next one; an answer that comes after that (a keyring prompt answered late, a slow service) must
// still reach the page and leave the program running, before and among other calls and events.
// The test command kv_test_defer {value, ms} answers its value once `ms` have passed; meanwhile
// nothing crosses the bridge, so WebKit does let its context go.
//   node late_answers.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { signedInHome, startProgram, until } from "./harness.mjs";

const USER = { id: 41, email: "lia@example.com", name: "Lia Box", username: "lia", workspace_id: null };
const isDashboard = () => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null;

// Calls kept each time (as the page's calls at start once waited for a keyring prompt), and the
// calls and events posted once they are answered, half of each.
const KEPT = 8;
const TRAFFIC = 50;
// The burst below takes some seconds on a quiet machine; a loaded one may take many times that.
const BURST_TIMEOUT = 180_000;

test("calls answered 15 s and 60 s after they were made answer the page, and the program runs on", async (t) => {
  const program = await startProgram();
  t.after(() => program.stop());
  const { page } = program;

  await page.evaluate(async () => {
    const call = async (cmd, args) => {
      const reply = JSON.parse(await window.webkit.messageHandlers.kv.postMessage({ cmd, args }));
      if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
      return reply.value;
    };
    const seen = [];
    window.__KV_BRIDGE__.callbacks.set(910001, (record) => seen.push(record.payload.n));
    await call("plugin:event|listen", { event: "kv-test:late", target: { kind: "Any" }, handler: 910001 });
    const late = [];
    window.__kvLate = {
      seen,
      late,
      // Calls whose answers come `ms` later; each reply, when it comes, lands in `late`.
      defer: (n, count, ms) => {
        for (let i = 0; i < count; i++)
          call("kv_test_defer", { value: { n }, ms }).then(
            (v) => late.push(v),
            (e) => late.push({ error: String(e) }),
          );
      },
      traffic: (from, count) =>
        Promise.all(
          Array.from({ length: count }, (_, i) =>
            i % 2 ? call("kv_test_clock", {}) : call("kv_test_emit", { event: "kv-test:late", payload: { n: from + i } }),
          ),
        ),
    };
  });

  // Three rounds answered 15 s late and one 60 s late, each followed by other calls and events.
  const waits = [15_000, 15_000, 15_000, 60_000];
  for (const [i, ms] of waits.entries()) {
    await page.evaluate((n, count, wait) => window.__kvLate.defer(n, count, wait), i, KEPT, ms);
    // Nothing crosses the bridge for over ten seconds; then one call, a little before the answers.
    await delay(ms - 3_000);
    await page.evaluate(() => window.__kvLate.traffic(0, 2));
    await page.waitFor((n) => window.__kvLate.late.length === n, (i + 1) * KEPT);
    await page.evaluate((from, count) => window.__kvLate.traffic(from, count), i * 1000, TRAFFIC);
    assert.equal(program.exited(), false, `the program ended after round ${i}: ${program.ending()}`);
  }
  const { late, seen } = await page.evaluate(() => ({ late: window.__kvLate.late, seen: window.__kvLate.seen.length }));
  assert.deepEqual(late, waits.flatMap((_, n) => Array(KEPT).fill({ n })));
  await page.waitFor((count) => window.__kvLate.seen.length === count, waits.length * (TRAFFIC / 2 + 1));
  assert.doesNotMatch(program.log(), /event not delivered|pas panic/);
});

test("thousands of events and calls with the dashboard shown, late answers among them", async (t) => {
  const { service, home } = await signedInHome(USER);
  const program = await startProgram({ home });
  t.after(async () => {
    await program.stop();
    await service.stop();
  });
  const { page } = program;
  await page.waitFor(isDashboard);

  // The dashboard's own listeners take every status change (each one asks for a refresh); a
  // listener of the test's counts them. Some answers come 15 s late meanwhile.
  const ROUNDS = 30;
  const PER_ROUND = 100;
  // The burst runs in the page on its own; the test waits for its outcome, however slow the
  // machine is, rather than for one script call that would have to hold it all.
  await page.evaluate(
    (rounds, perRound) => {
      const call = async (cmd, args) => {
        const reply = JSON.parse(await window.webkit.messageHandlers.kv.postMessage({ cmd, args }));
        if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
        return reply.value;
      };
      const burst = { seen: 0, lateValues: null, error: null };
      window.__kvBurst = burst;
      window.__KV_BRIDGE__.callbacks.set(920001, () => (burst.seen += 1));
      (async () => {
        await call("plugin:event|listen", { event: "sync:status_changed", target: { kind: "Any" }, handler: 920001 });
        const late = [];
        for (let r = 0; r < rounds; r++) {
          if (r % 10 === 0) late.push(call("kv_test_defer", { value: r, ms: 15_000 }));
          await Promise.all(
            Array.from({ length: perRound }, (_, i) =>
              i % 2 ? call("kv_test_clock", {}) : call("kv_test_emit", { event: "sync:status_changed", payload: {} }),
            ),
          );
        }
        burst.lateValues = await Promise.all(late);
      })().catch((e) => (burst.error = String(e)));
    },
    ROUNDS,
    PER_ROUND,
  );
  const answered = await until("the burst's calls and events", BURST_TIMEOUT, () =>
    page.evaluate((events) => {
      const { seen, lateValues, error } = window.__kvBurst;
      return error !== null || (lateValues !== null && seen >= events) ? { seen, lateValues, error } : null;
    }, (ROUNDS * PER_ROUND) / 2),
  ).catch((e) => {
    throw new Error(`${e.message} (the program: ${program.ending() ?? "running"})\n${program.log().slice(-3000)}`);
  });
  // Events that come after the count was reached would show as more than were emitted.
  await delay(500);
  answered.seen = await page.evaluate(() => window.__kvBurst.seen);
  assert.deepEqual(answered, { seen: (ROUNDS * PER_ROUND) / 2, lateValues: [0, 10, 20], error: null });
  assert.equal(program.exited(), false, program.ending());
  await page.waitFor(isDashboard);
  assert.doesNotMatch(program.log(), /event not delivered|pas panic/);
});
