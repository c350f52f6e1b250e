#!/usr/bin/env python3
"""Start-up and per-tool-call figures of tarnix against the fake model service.

Start-up: from starting the program in a pseudo-terminal to its first "> "
prompt (settings, key from the Secret Service, project, extensions, sandbox
preparation, the model list), with and without the sandbox.

Per tool call: one-shot runs whose model asks for N read_file calls of a tiny
file, either all in one reply or one reply after another, against a run whose
model only answers. (T(N) - T(0)) / N is what the agent adds per call: the
executor, the transcript and events, the tool message, and for one call per
reply also the next model request and the session save of each round. The
read of a 3-byte file itself takes microseconds.
"""
import json
import os
import pty
import select
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.environ["TARNIX_BENCH_BUILD"]
TARNIX = os.path.join(BUILD, "tarnix")
FAKE = os.path.join(BUILD, "fake_model_service")
BATCH = 200
CHAIN = 50


def call(call_id):
    return {"id": call_id, "name": "read_file", "arguments": {"path": "a.txt"}}


def script():
    chat = [
        {"match": {"last_role": "user", "last_content": "plain"}, "reply": {"text": "done"}},
        {"match": {"last_role": "user", "last_content": "batch"},
         "reply": {"tool_calls": [call(f"b{i}") for i in range(BATCH)]}},
        {"match": {"tool_call_id": f"b{BATCH - 1}"}, "reply": {"text": "done"}},
        {"match": {"last_role": "user", "last_content": "chain"},
         "reply": {"tool_calls": [call("k0")]}},
        {"match": {"tool_call_id": f"k{CHAIN - 1}"}, "reply": {"text": "done"}},
    ]
    for i in range(CHAIN - 1):
        chat.append({"match": {"tool_call_id": f"k{i}"}, "reply": {"tool_calls": [call(f"k{i + 1}")]}})
    return {"chat": chat, "models": {"body": {"data": [
        {"id": "tarnix:free", "context_length": 128000, "max_output_tokens": 8000}]}}}


def start_service(work):
    path = os.path.join(work, "script.json")
    with open(path, "w") as f:
        json.dump(script(), f)
    service = subprocess.Popen([FAKE, "--script", path], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    port = service.stdout.readline().strip()
    return service, f"http://127.0.0.1:{port}"


def time_to_prompt(env, project, extra):
    started = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(TARNIX, [TARNIX, "--cwd", project, *extra], env)
    seen = b""
    while b"> " not in seen:
        ready, _, _ = select.select([fd], [], [], 30)
        if not ready:
            raise SystemExit("tarnix showed no prompt: " + seen.decode(errors="replace"))
        seen += os.read(fd, 4096)
    took = time.perf_counter() - started
    os.write(fd, b"/exit\r")
    os.waitpid(pid, 0)
    os.close(fd)
    return took


def one_shot(env, project, prompt):
    started = time.perf_counter()
    done = subprocess.run([TARNIX, "--cwd", project, "--mode", "auto", "-p", prompt], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    took = time.perf_counter() - started
    if done.returncode != 0:
        raise SystemExit(f"tarnix -p {prompt} failed: {done.stderr}")
    return took


def ms(seconds):
    return f"{seconds * 1000:.2f} ms"


def main():
    with tempfile.TemporaryDirectory() as work:
        project = os.path.join(work, "project")
        os.makedirs(project)
        with open(os.path.join(project, "a.txt"), "w") as f:
            f.write("hi\n")
        service, site = start_service(work)
        env = dict(os.environ, TARNIX_SITE=site, XDG_DATA_HOME=os.path.join(work, "data"))
        try:
            login = subprocess.run([TARNIX, "login"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
            if login.returncode != 0:
                raise SystemExit("login failed: " + login.stderr)
            for label, extra in (("sandbox on", []), ("--no-sandbox", ["--no-sandbox"])):
                runs = sorted(time_to_prompt(env, project, extra) for _ in range(25))
                print(f"start to first prompt ({label}): median {ms(statistics.median(runs))}, "
                      f"p90 {ms(runs[int(len(runs) * 0.9)])}")
            plain = statistics.median(one_shot(env, project, "plain") for _ in range(7))
            batch = statistics.median(one_shot(env, project, "batch") for _ in range(5))
            chain = statistics.median(one_shot(env, project, "chain") for _ in range(5))
            print(f"one-shot run answering at once: {ms(plain)}")
            print(f"per tool call, {BATCH} calls in one reply: {ms((batch - plain) / BATCH)}")
            print(f"per tool call, {CHAIN} replies of one call each (model request and session "
                  f"save included): {ms((chain - plain) / CHAIN)}")
        finally:
            service.stdin.close()
            service.wait()


if __name__ == "__main__":
    sys.exit(main())
