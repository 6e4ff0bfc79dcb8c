"""Runs velmar's main job against the bundled fake corpus service.

Starts the service on loopback with the canned demo scenario, writes a
throwaway credentials file, then runs a streamed query (readable, then JSON)
and fetches the same job with `velmar result`.
"""
import os
import pathlib
import shlex
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import fake_service  # noqa: E402
import scenarios  # noqa: E402

# scripts/demo.sh builds build-release/velmar; a development build also serves.
BIN = os.environ.get("VELMAR_BIN") or next(
    (str(p) for p in (ROOT / "build-release" / "velmar", ROOT / "build" / "velmar") if p.exists()),
    str(ROOT / "build-release" / "velmar"))


def run(env, *args):
    print(f"\n$ velmar {shlex.join(args)}", flush=True)
    code = subprocess.run([BIN, *args], env=env).returncode
    print(f"(exit {code})", flush=True)
    return code


def main():
    svc = fake_service.start_scenario("demo", pace=0.3)
    try:
        with tempfile.TemporaryDirectory() as cfg:
            pathlib.Path(cfg, "credentials.json").write_text(
                '{"token": "demo-token", "user_id": "demo"}\n', encoding="utf-8")
            env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
            env.update(BRAXLUND_CONFIG_DIR=cfg, VELMAR_SERVER_URL=svc.url)
            question = "最近两个季度毛利率变化的主要原因是什么？"
            codes = [
                run(env, "query", "--ticker", "AAPL", question),
                run(env, "query", "--json", "--ticker", "AAPL", question),
                run(env, "result", "--ticker", "AAPL", scenarios.DEMO_JOB_ID),
            ]
    finally:
        svc.stop()
    return 0 if all(c == 0 for c in codes) else 1


if __name__ == "__main__":
    sys.exit(main())
