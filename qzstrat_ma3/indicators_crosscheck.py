#!/usr/bin/env python3
"""Independent check of the MA3 indicator records.

Computes the 19 values of every candle's record with plain loops, written from
the rules of the indicator pass, and compares them with what the library
computes (printed by qzstrat_ma3_indicators_dump), to 1e-9 relative, at the
rows around every window start, every gap and zero-volume candle, and the
last row.

    indicators_crosscheck.py --dump <dump tool> [--real <folder>]

Generated candles are always checked; the real candle folder when it exists.
"""

import argparse
import math
import os
import random
import subprocess
import sys
import tempfile

SETTINGS = {
    "ma3_long": 20, "ma3_short": 5, "ema_long": 50, "bb_sma": 20,
    "bull_osc_sell": 0.8, "bull_osc_buy": 0.2, "bull_osc_candles": 14,
    "side_osc_sell": 0.7, "side_osc_buy": 0.3, "side_osc_candles": 9,
    "ar_candlecount": 14, "vfi_ma": 30, "vfi_min": 0.2, "vfi_max": 2.5,
    "vfi_signal": 9, "roof_min": 10, "roof_max": 48,
}
NAMES = ["ma3_ma1", "ma3_ma2", "ma3_ma3", "ema_long", "ar_close", "vfi_vol", "vfi",
         "vfi_signal", "bull_rsi", "bull_stoch", "bull_stochrsi", "side_rsi", "side_stoch",
         "side_stochrsi", "bb_sma", "bb_stddev", "je_hp", "je_close", "lp_close"]
HOUR = 3600


def read_candles(path):
    rows = {}
    with open(path, newline="") as f:
        next(f)
        for line in f:
            line = line.strip()
            if not line:
                continue
            fld = line.split(",")
            rows[int(float(fld[0]))] = (float(fld[4]), float(fld[6]))
    return rows


def load(folder):
    """Pair name -> (times, usdt closes with -1.0 for missing, volumes)."""
    btc = read_candles(os.path.join(folder, "usdt_btc_1h.csv"))
    coins = [("BTC/USDT", btc)]
    for name in sorted(os.listdir(folder)):
        if name.startswith("btc_") and name.endswith("_1h.csv"):
            coins.append((name[4:-7].upper() + "/BTC", read_candles(os.path.join(folder, name))))
    first = min(min(rows) for _, rows in coins if rows)
    last = max(max(rows) for _, rows in coins if rows)
    times = list(range(first, last + HOUR, HOUR))
    out = {}
    for name, rows in coins:
        usdt, vol = [], []
        for t in times:
            if name == "BTC/USDT":
                c = rows.get(t)
                usdt.append(c[0] if c else -1.0)
                vol.append(c[1] if c else -1.0)
            else:
                c, b = rows.get(t), btc.get(t)
                usdt.append(c[0] * b[0] if c and b else -1.0)
                vol.append(c[1] if c else -1.0)
        out[name] = (times, usdt, vol)
    return out


def ema(x, prev, n):
    k = 2 / (n + 1)
    return (x - prev) * k + prev


def rsi(values):
    if len(values) < 2:
        return 0.5
    up = down = 0.0
    for k in range(1, len(values)):
        up += max(values[k] - values[k - 1], 0)
        down += max(values[k - 1] - values[k], 0)
    up /= len(values) - 1
    down /= len(values) - 1
    return up / (up + down) if up + down > 0.0 else 0.5


def stoch(values, now):
    lo = hi = now
    for v in values:
        if v < lo:
            lo = v
        if v > hi:
            hi = v
    return (now - lo) / (hi - lo) if hi != lo else 0.5


def records(times, usdt, vol, s):
    """Row of the matrix -> record, for the rows from the first positive close on."""
    first = next((r for r, p in enumerate(usdt) if p > 0.0), None)
    if first is None:
        return {}
    prices, volumes, last = [], [], None
    for r in range(first, len(usdt)):
        if usdt[r] > 0.0:
            last = usdt[r]
            prices.append(usdt[r])
            volumes.append(vol[r])
        else:
            prices.append(last)
            volumes.append(0.0)

    lam = s["ma3_long"] / s["ma3_short"]
    alpha = lam * (s["ma3_long"] - 1) / (s["ma3_long"] - lam)
    x = 0.707 * math.pi / s["roof_max"]
    a1 = (math.cos(x) + math.sin(x) - 1) / math.cos(x)
    ja = math.exp(-1.414 * math.pi / s["roof_min"])
    c2 = 2 * ja * math.cos(1.414 * (math.pi / 2) / s["roof_min"])
    c3 = -ja * ja
    c1 = 1 - c2 - c3

    p0 = prices[0]
    recs = [dict(ma3_ma1=p0, ma3_ma2=p0, ma3_ma3=p0, ema_long=p0, ar_close=0.0, vfi_vol=0.0,
                 vfi=0.0, vfi_signal=0.0, bull_rsi=0.5, bull_stoch=0.5, bull_stochrsi=0.5,
                 side_rsi=0.5, side_stoch=0.5, side_stochrsi=0.5, bb_sma=p0, bb_stddev=0.0,
                 je_hp=0.0, je_close=0.0, lp_close=p0)]
    for i in range(1, len(prices)):
        p, p1, v = prices[i], prices[i - 1], volumes[i]
        old = recs[i - 1]
        rec = {}
        rec["ma3_ma1"] = ema(p, old["ma3_ma1"], s["ma3_long"])
        rec["ma3_ma2"] = ema(rec["ma3_ma1"], old["ma3_ma2"], s["ma3_short"])
        rec["ma3_ma3"] = (1 + alpha) * rec["ma3_ma1"] - alpha * rec["ma3_ma2"]
        rec["ema_long"] = ema(p, old["ema_long"], s["ema_long"])
        rec["ar_close"] = ema(abs(p - p1), old["ar_close"], s["ar_candlecount"])
        rec["je_hp"], rec["je_close"], rec["lp_close"] = 0.0, 0.0, p
        if i >= 2:
            old2, p2 = recs[i - 2], prices[i - 2]
            k = (1 - a1 / 2) * (1 - a1 / 2)
            rec["je_hp"] = k * (p - 2 * p1 + p2) + 2 * (1 - a1) * old["je_hp"] - k * old2["je_hp"]
            rec["je_close"] = c1 * (rec["je_hp"] + old["je_hp"]) / 2 + c2 * old["je_close"] + c3 * old2["je_close"]
            rec["lp_close"] = c1 * (p + p1) / 2 + c2 * old["lp_close"] + c3 * old2["lp_close"]
        recs.append(rec)
        for side in ("bull", "side"):
            n = s[side + "_osc_candles"]
            rec[side + "_rsi"] = rec[side + "_stoch"] = rec[side + "_stochrsi"] = 0.5
            if n >= 1 and i >= n:
                lps = [recs[j]["lp_close"] for j in range(i - n + 1, i + 1)]
                rec[side + "_rsi"] = rsi(lps)
                rec[side + "_stoch"] = stoch(lps, rec["lp_close"])
                rsis = [recs[j][side + "_rsi"] for j in range(i - n + 1, i + 1)]
                rec[side + "_stochrsi"] = stoch(rsis, rec[side + "_rsi"])
        rec["vfi_vol"] = ema(v, old["vfi_vol"], s["vfi_ma"])
        rec["vfi"] = old["vfi"]
        if abs(p - p1) >= rec["ar_close"] * s["vfi_min"]:
            if v > s["vfi_max"] * rec["vfi_vol"]:
                v = s["vfi_max"] * rec["vfi_vol"]
            if p - p1 > 0:
                rec["vfi"] = old["vfi"] + v
            elif p - p1 < 0:
                rec["vfi"] = old["vfi"] - v
        rec["vfi_signal"] = ema(rec["vfi"], old["vfi_signal"], s["ar_candlecount"])
        m = s["bb_sma"]
        rec["bb_sma"], rec["bb_stddev"] = p, 0.0
        if i >= m:
            sma = 0.0
            for j in range(i - m + 1, i + 1):
                sma += prices[j]
            sma /= m
            ssum = 0.0
            for j in range(i - m + 1, i + 1):
                ssum += (prices[j] - sma) ** 2
            rec["bb_sma"], rec["bb_stddev"] = sma, math.sqrt(ssum / (m - 1))
    return {first + i: rec for i, rec in enumerate(recs)}


def rows_to_check(usdt, vol, first, s):
    rows = {first, first + 1, first + 2, len(usdt) - 1}
    for n in (s["bull_osc_candles"], s["side_osc_candles"], s["bb_sma"], 2):
        rows.update(first + n + d for d in (-1, 0, 1))
    for r in range(len(usdt)):
        if usdt[r] <= 0.0 or vol[r] == 0.0:
            rows.update(range(r - 1, r + 3))
    return sorted(r for r in rows if first <= r < len(usdt))


def close(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= 1e-9 * max(abs(a), abs(b)) or abs(a - b) <= 1e-12


def check(folder, dump):
    args = [dump, folder] + [f"{k}={v}" for k, v in SETTINGS.items()]
    got = {}
    for line in subprocess.run(args, check=True, capture_output=True, text=True).stdout.splitlines():
        f = line.split()
        got[(f[0], int(f[1]))] = (int(f[2]), [float(x) for x in f[3:]])
    failures, compared = 0, 0
    for name, (times, usdt, vol) in load(folder).items():
        want = records(times, usdt, vol, SETTINGS)
        have = {row for (pair, row) in got if pair == name}
        if have != set(want):
            print(f"{folder}: {name}: records for {len(have)} rows, expected {len(want)}")
            failures += 1
            continue
        if not want:
            continue
        for row in rows_to_check(usdt, vol, min(want), SETTINGS):
            ts, values = got[(name, row)]
            if ts != times[row]:
                print(f"{folder}: {name} row {row}: time {ts}, expected {times[row]}")
                failures += 1
            for key, value in zip(NAMES, values):
                compared += 1
                if not close(value, want[row][key]):
                    print(f"{folder}: {name} row {row} {key}: {value!r}, expected {want[row][key]!r}")
                    failures += 1
    print(f"{folder}: {compared} values compared, {failures} differences")
    return failures == 0 and compared > 0


def write_generated(folder):
    """Nine pairs of random walks over 600 hours, with gaps (missing rows),
    zero-volume candles and one coin that starts later."""
    rnd = random.Random(7)
    start = 1_600_000_000 - 1_600_000_000 % HOUR
    gaps = {100, 101, 250, 400}
    def walk(price, begin=0):
        lines = ["timestamp,open,high,low,close,weightedAverage,volume,date"]
        for h in range(begin, 600):
            price *= math.exp(rnd.gauss(0, 0.01))
            if h in gaps:
                continue
            volume = 0.0 if h in (180, 181, 420) else rnd.uniform(10, 1000)
            t = start + h * HOUR
            lines.append(f"{t},{price!r},{price!r},{price!r},{price!r},{price!r},{volume!r},x")
        return "\r\n".join(lines) + "\r\n"
    with open(os.path.join(folder, "usdt_btc_1h.csv"), "w", newline="") as f:
        f.write(walk(9000.0))
    for k, coin in enumerate(["eth", "ltc", "xrp", "ada", "xlm", "bnb", "dash", "zec"]):
        with open(os.path.join(folder, f"btc_{coin}_1h.csv"), "w", newline="") as f:
            f.write(walk(0.001 * (k + 1), begin=30 if coin == "zec" else 0))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--real")
    a = ap.parse_args()
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        write_generated(tmp)
        ok = check(tmp, a.dump) and ok
    if a.real and os.path.exists(os.path.join(a.real, "usdt_btc_1h.csv")):
        ok = check(a.real, a.dump) and ok
    else:
        print("no real candle files; generated candles only")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
