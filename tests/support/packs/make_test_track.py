#!/usr/bin/env python3
"""Writes the synthetic 1 km test track in both record forms (object and array).

The reference lap is sampled at 10 Hz from a simple speed profile: 180 km/h on the
straights, a linear brake down to each corner's apex speed, a short coast at the apex and a
linear pick-up over 150 m once the throttle comes back."""
import json, os

STRAIGHT = 180.0
# (id, name, window start, window end, approach hint, brake start, apex, throttle on, apex speed)
CORNERS = [
    (1, "Curva 1", 100.0, 300.0, 0.0, 140.0, 210.0, 225.0, 90.0),
    (2, "Curva 2", 420.0, 560.0, 350.0, 450.0, 500.0, 515.0, 110.0),
    (3, "Curva 3", 740.0, 900.0, 0.0, 780.0, 840.0, 850.0, 80.0),
]
SECTORS = [("S1", 0.0, 333.3), ("S2", 333.3, 666.6), ("S3", 666.6, 1000.0)]
RATE = 10
LENGTH = 1000.0

def profile(s):
    """(speed km/h, brake %, throttle %) at lap distance s."""
    for (_, _, _, _, _, b, a, t, va) in CORNERS:
        if b <= s < a:
            v = STRAIGHT + (va - STRAIGHT) * (s - b) / (a - b)
            return v, (80.0 if s < a - 10 else 30.0), 0.0
        if a <= s < t:
            return va, 0.0, 20.0
        if t <= s < t + 150:
            return va + (STRAIGHT - va) * (s - t) / 150.0, 0.0, 100.0
    return STRAIGHT, 0.0, 100.0

dist, speed, brake, throttle = [], [], [], []
s = 0.0
while s < LENGTH:
    v, br, th = profile(s)
    dist.append(round(s, 2)); speed.append(round(v, 1)); brake.append(br); throttle.append(th)
    s += v / 3.6 / RATE
lap_time = round(len(dist) / RATE, 1)
samples = {"distance_m": dist, "speed_kph": speed, "brake_pct": brake, "throttle_pct": throttle}
channels = list(samples)

obj = {
    "schema": "orvanta.coaching_pack.v1",
    "track_id": "test_ring",
    "track_display_name": "Test Ring",
    "corners": [{"id": c[0], "name": c[1], "s_start_m": c[2], "s_end_m": c[3], "brake_trigger_m": c[5],
                 "approach_hint_m": c[4]} for c in CORNERS],
    "sectors": [{"id": i, "s_start_m": a, "s_end_m": b} for (i, a, b) in SECTORS],
    "reference_lap": {"lap_time_s": lap_time, "sample_rate_hz": RATE, "channels": channels, "samples": samples},
}
arr = [
    obj["schema"], obj["track_id"], obj["track_display_name"],
    [[c[0], c[1], c[2], c[3], c[5], c[4]] for c in CORNERS],
    [[i, a, b] for (i, a, b) in SECTORS],
    [lap_time, RATE, channels, samples],
]
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "test_ring.object.json"), "w") as f:
    json.dump(obj, f, indent=1); f.write("\n")
with open(os.path.join(here, "test_ring.array.json"), "w") as f:
    json.dump(arr, f); f.write("\n")
