"""Runs velmar's main job against the bundled fake corpus service, saying
what happens at each step.

Starts the service on loopback with the canned demo scenario, writes a
throwaway credentials file, then runs a streamed query in readable form, the
same query as JSON through a filter, the result command for its job, and a
query cut short by Ctrl-C whose job `result --wait` follows to its end, and
ends with what to try against a real service.
"""
import json
import os
import pathlib
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import fake_service  # noqa: E402
import scenarios  # noqa: E402

# scripts/demo.sh builds build-release/velmar; a development build also serves.
BIN = os.environ.get("VELMAR_BIN") or next(
    (str(p) for p in (ROOT / "build-release" / "velmar", ROOT / "build" / "velmar") if p.exists()),
    str(ROOT / "build-release" / "velmar"))
QUESTION = "最近两个季度毛利率变化的主要原因是什么？"


def say(*lines):
    print("\n" + "\n".join(f"## {line}" for line in lines), flush=True)


def run(env, *args):
    print(f"\n$ velmar {shlex.join(args)}", flush=True)
    code = subprocess.run([BIN, *args], env=env).returncode
    print(f"(exit {code})", flush=True)
    return code


JQ_FILTER = '.evidences[] | "[\\(.evidenceTier)] \\(.title)"'


def run_filtered(env, args):
    """Runs velmar with its JSON stdout through a filter that keeps each
    evidence's tier and title: jq when it is installed, else the same in Python."""
    jq = shutil.which("jq")
    shown = f"jq -r {shlex.quote(JQ_FILTER)}" if jq else "(tier and title of each evidence)"
    print(f"\n$ velmar {shlex.join(args)} | {shown}", flush=True)
    p = subprocess.run([BIN, *args], env=env, stdout=subprocess.PIPE)
    if jq:
        subprocess.run([jq, "-r", JQ_FILTER], input=p.stdout)
    else:
        try:
            for ev in json.loads(p.stdout).get("evidences", []):
                print(f"[{ev.get('evidenceTier')}] {ev.get('title')}", flush=True)
        except ValueError:
            sys.stdout.buffer.write(p.stdout)
    print(f"(exit {p.returncode})", flush=True)
    return p.returncode


def run_interrupted(env, after, *args):
    """Runs velmar and sends it SIGINT (Ctrl-C) after `after` seconds; 0 when
    it ended as an interrupted command does (exit 130)."""
    print(f"\n$ velmar {shlex.join(args)}   # Ctrl-C after {after:g} s", flush=True)
    p = subprocess.Popen([BIN, *args], env=env)
    time.sleep(after)
    p.send_signal(signal.SIGINT)
    code = p.wait()
    print(f"(exit {code})", flush=True)
    return 0 if code == 130 else 1


def main():
    svc = fake_service.start_scenario("demo", pace=0.3)
    try:
        with tempfile.TemporaryDirectory() as cfg:
            pathlib.Path(cfg, "credentials.json").write_text(
                '{"token": "demo-token", "user_id": "demo"}\n', encoding="utf-8")
            env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
            env.update(BRAXLUND_CONFIG_DIR=cfg, VELMAR_SERVER_URL=svc.url)
            say(f"A bundled fake corpus service is running on {svc.url}.",
                "It answers every question with the same canned stream: three",
                "phases, three evidence items on Apple's services margin, then",
                "the result. Nothing leaves this machine; the credentials file",
                f"is a throwaway one in {cfg}.")
            say("1. A query as a person reads it: progress on stderr (on a",
                "   terminal with a live status line), evidence and statistics on stdout.")
            codes = [run(env, "query", "--ticker", "AAPL", QUESTION)]
            say("2. The same query for a program: --json prints one JSON document on",
                "   stdout (evidences, stats, job_id); a filter picks what it needs.")
            codes.append(run_filtered(env, ["--json", "query", "--ticker", "AAPL", QUESTION]))
            say("3. A job stays on the service for a while: its result again, by job id",
                "   (the command a broken stream prints for you to run later).")
            codes.append(run(env, "result", "--ticker", "AAPL", scenarios.DEMO_JOB_ID))
            say("4. A query cut short (here Ctrl-C two seconds in) still prints the evidence",
                "   that arrived and the command that fetches the job later. The job runs on",
                "   at the service; result --wait follows it to its end.")
            codes.append(run_interrupted(env, 2.0, "query", "--ticker", "AAPL", QUESTION))
            codes.append(run(env, "result", "--ticker", "AAPL", scenarios.DEMO_JOB_ID, "--wait"))
    finally:
        svc.stop()
    say("Against a real service:",
        "  (sign in with the companion tool braxlund: it writes ~/.braxlund/credentials.json)",
        "  velmar query --ticker AAPL \"你的问题\"",
        "  velmar --debug query --ticker AAPL \"...\"   # see endpoint, proxy, every request",
        "  velmar query --help                 # flags and more examples",
        "The service is https://api.velmar.ai unless --server or VELMAR_SERVER_URL says",
        "otherwise. To run the fake service yourself, see \"First query\"",
        "in README.md.")
    return 0 if all(c == 0 for c in codes) else 1


if __name__ == "__main__":
    sys.exit(main())
