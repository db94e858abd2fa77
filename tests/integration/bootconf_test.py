#!/usr/bin/python3
"""Boot configuration as a run loads it, checked with Debian python3's own TOML reader: the first load
writes every default to <data>/env.toml (mode 0600, the hidden mark, a generated RSA host key, no MQTT
client without VORN_MQTT_USER/VORN_MQTT_PASSWORD); an existing file is read without defaults; a stored
"vorn.config.js" and the repository's "env.toml" override exactly their fields; bad input fails clearly."""

import copy
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import tomllib

from check_support import check, failures, report

BIN = os.environ.get("VORN_BIN_DIR", "")
TOOL = os.path.join(BIN, "vorn-loadenv") if BIN else shutil.which("vorn-loadenv")

def environment(home, **extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("HOMEDRIVE", "HOMEPATH", "USERPROFILE", "LOCALAPPDATA", "VORN_MQTT_USER", "VORN_MQTT_PASSWORD")}
    env["HOME"] = home
    env.update(extra)
    return env


def load(home, *args, **extra):
    return subprocess.run([TOOL, "line1", *args], capture_output=True, timeout=120, env=environment(home, **extra))


def parsed(result):
    check(result.returncode == 0, f"exit code {result.returncode}: {result.stderr.decode(errors='replace')}")
    return tomllib.loads(result.stdout.decode()) if result.returncode == 0 else {}


def address(host, port):
    return {"bindip": host, "port": port}


def defaults(rootpath):
    return {
        "name": "line1",
        "rootpath": rootpath,
        "ignorecase": True,
        "timeseries": False,
        "CheckDiskSize": 100,
        "LogExpiration": 30,
        "http": address("0.0.0.0", 5001),
        "echo": address("0.0.0.0", 23),
        "query": address("0.0.0.0", 5004),
        "ssh": {"address": address("0.0.0.0", 22), "privatekey": "<key>"},
        "mqtt": {"port": ":8080", "allow": [address("0.0.0.0", 0)], "clients": [], "useMqttProtocol": False},
        "vornwatchdog": {"address": address("127.0.0.1", 5003)},
        "rtsp": {"address": address("", 0)},
        "checkpoint": {"allowedNg": True},
        "packagemanger": {
            "request": {"Ip4vAddress": address("127.0.0.1", 51000), "AutoStart": False, "AutoRecovery": False},
            "response": {"Ip4vAddress": address("127.0.0.1", 50051), "AutoStart": True, "AutoRecovery": False},
        },
        "public": {"address": address("", 0), "distribution": ""},
        "settrigger": {"used": True, "delay-millisecond": 1000},
        "gettrigger": {"used": True, "delay-millisecond": 3000},
    }


def empty():
    return {
        "name": "line1", "rootpath": "", "ignorecase": False, "timeseries": False, "CheckDiskSize": 0,
        "LogExpiration": 0, "http": address("", 0), "echo": address("", 0), "query": address("", 0),
        "ssh": {"address": address("", 0), "privatekey": ""},
        "mqtt": {"port": "", "allow": [], "clients": [], "useMqttProtocol": False},
        "vornwatchdog": {"address": address("", 0)}, "rtsp": {"address": address("", 0)},
        "checkpoint": {"allowedNg": False},
        "packagemanger": {
            "request": {"Ip4vAddress": address("", 0), "AutoStart": False, "AutoRecovery": False},
            "response": {"Ip4vAddress": address("", 0), "AutoStart": False, "AutoRecovery": False},
        },
        "public": {"address": address("", 0), "distribution": ""},
        "settrigger": {"used": False, "delay-millisecond": 0},
        "gettrigger": {"used": False, "delay-millisecond": 0},
    }


def check_key(pem, what):
    check(pem.startswith("-----BEGIN RSA PRIVATE KEY-----\n"), f"{what}: host key is no RSA PEM: {pem[:40]!r}")
    openssl = shutil.which("openssl")
    if openssl:
        r = subprocess.run([openssl, "rsa", "-check", "-noout"], input=pem.encode(), capture_output=True, timeout=60)
        check(r.returncode == 0, f"{what}: openssl refuses the host key: {r.stderr!r}")


def first_run(work):
    home = os.path.join(work, "first")
    r = load(home)
    out = parsed(r)
    main = os.path.join(home, "APPDATA", "Local", "vorn", "env.toml")
    check(os.path.isfile(main), "env.toml was not written")
    if not os.path.isfile(main):
        return
    with open(main, "rb") as f:
        written = tomllib.load(f)
    rootpath = os.path.dirname(os.path.realpath(TOOL)).replace("/source/", "/")
    want = defaults(rootpath)
    check_key(written.get("ssh", {}).get("privatekey", ""), "first run")
    got = copy.deepcopy(written)
    got.get("ssh", {})["privatekey"] = "<key>"
    check(got == want, f"written defaults differ:\n{got}\n!=\n{want}")
    check(stat.S_IMODE(os.stat(main).st_mode) == 0o600, f"mode {oct(os.stat(main).st_mode)}")
    try:
        hidden = os.getxattr(main, "user.hidden")
    except OSError as e:
        hidden = repr(e)
    check(hidden == b"1", f"user.hidden is {hidden!r}")
    text = open(main).read()
    check("# spare disk size percents\nCheckDiskSize = 100\n" in text, "comment line above CheckDiskSize")
    check("# log expiration days\nLogExpiration = 30\n" in text, "comment line above LogExpiration")
    loaded = out.pop("loaded", {})
    check(out == written, "the first load returns what it wrote")
    check(loaded == {"filename": ""}, f"first run filename {loaded}")
    leftovers = [n for n in os.listdir(os.path.dirname(main)) if n not in ("env.toml", "repo")]
    check(leftovers == [], f"files beside env.toml: {leftovers}")

    # A second load reads the file as it is.
    again = parsed(load(home))
    check(again.pop("loaded", {}) == {"filename": main}, "second run reads the main file")
    check(again == written, "second run gives the written configuration")

    # With the installation's MQTT credentials the default client entry is written.
    home2 = os.path.join(work, "mqtt")
    out2 = parsed(load(home2, VORN_MQTT_USER="broker", VORN_MQTT_PASSWORD="s3cret"))
    check(out2.get("mqtt", {}).get("clients") == [{"name": "broker", "password": "s3cret"}],
          f"mqtt clients {out2.get('mqtt', {}).get('clients')}")
    home3 = os.path.join(work, "mqtt-user-only")
    out3 = parsed(load(home3, VORN_MQTT_USER="broker"))
    check(out3.get("mqtt", {}).get("clients") == [], "a user without a password gives no client entry")


def two_keys(work):
    home = os.path.join(work, "two")
    data = os.path.join(home, "APPDATA", "Local", "vorn")
    os.makedirs(data)
    with open(os.path.join(data, "env.toml"), "w") as f:
        f.write("name = 'other'\nLogExpiration = 10\n")
    out = parsed(load(home))
    out.pop("loaded", None)
    want = empty()
    want["LogExpiration"] = 10
    check(out == want, f"two keys:\n{out}\n!=\n{want}")


def module(work):
    home = os.path.join(work, "module")
    parsed(load(home))  # the defaults
    with open(os.path.join(home, "APPDATA", "Local", "vorn", "env.toml"), "rb") as f:
        base = tomllib.load(f)
    project = os.path.join(work, "project")
    os.makedirs(project)
    with open(os.path.join(project, "vorn.config.js"), "w") as f:
        f.write("const c = {\n"
                "  listen: { host: '127.0.0.1', port: 6001 },\n"
                "  echo: { port: 2323 },\n"
                "  ignore: { case: false, ng: false },\n"
                "  ssh: { host: '::1', port: 2222, privatekey: 'KEY' },\n"
                "  mqtt: { allowlist: ['0.0.0.0:1883', '10.0.0.5:1883'], clients: [{ name: 'a', password: 'b' }],\n"
                "          port: ':1', useMqttProtocol: true },\n"
                "  settrigger: { used: false, delay: 5 },\n"
                "  gettrigger: { delay: 6 },\n"
                "  query: { port: 1 }, timeseries: true, LogExpiration: 1, rootpath: '/x',\n"
                "};\n"
                "export default c;\n")
    repo_file = os.path.join(home, "APPDATA", "Local", "vorn", "repo", "line1", "env.toml")
    os.makedirs(os.path.dirname(repo_file), exist_ok=True)
    with open(repo_file, "w") as f:
        f.write("[http]\nport = 7000\nbindip = '10.1.1.1'\n[public]\ndistribution = 'dist'\n")
    out = parsed(load(home, project))
    check(out.pop("loaded", {}) == {"filename": repo_file}, "module run reads the repository file last")
    want = copy.deepcopy(base)
    want["http"] = address("127.0.0.1", 6001)
    want["echo"]["port"] = 2323
    want["ignorecase"] = False
    want["checkpoint"]["allowedNg"] = False
    want["ssh"] = {"address": address("::1", 2222), "privatekey": "KEY"}
    want["mqtt"]["allow"] = [address("0.0.0.0", 1883), address("10.0.0.5", 1883)]
    want["mqtt"]["clients"] = [{"name": "a", "password": "b"}]
    want["settrigger"] = {"used": False, "delay-millisecond": 5}
    want["gettrigger"]["delay-millisecond"] = 6
    want["public"]["distribution"] = "dist"
    check(out == want, f"module overrides:\n{out}\n!=\n{want}")

    # A module whose value has the wrong type, and one with a syntax error.
    for text, expected in (("export default ({ listen: { port: '6001' } })", "listen.port: expected an integer"),
                           ("const c = { listen: ", "\\vorn.config.js:1:"),
                           ("export default 42", "not an object")):
        with open(os.path.join(project, "vorn.config.js"), "w") as f:
            f.write(text)
        store = os.path.join(home, "APPDATA", "Local", "vorn", "repo", "line1", ".pd")
        os.remove(store)
        r = load(home, project)
        check(r.returncode == 1, f"{text!r}: exit code {r.returncode}")
        check(expected in r.stderr.decode(), f"{text!r}: stderr {r.stderr!r}")


def malformed(work):
    home = os.path.join(work, "malformed")
    data = os.path.join(home, "APPDATA", "Local", "vorn")
    os.makedirs(data)
    main = os.path.join(data, "env.toml")
    for text, expected in (("name = 'x'\n[http\n", main + ":2:"),
                           ("[http]\nport = 'many'\n", main + ":2:8: http.port: expected an integer, found a string")):
        with open(main, "w") as f:
            f.write(text)
        r = load(home)
        check(r.returncode == 1, f"{text!r}: exit code {r.returncode}")
        check(expected in r.stderr.decode(), f"{text!r}: stderr {r.stderr!r}")
        check(open(main).read() == text, "a bad file is left as it was")


def main():
    check(TOOL is not None and os.path.exists(TOOL), f"no vorn-loadenv ({TOOL})")
    if failures:
        return 1
    work = tempfile.mkdtemp(prefix="vorn-bootconf-")
    try:
        first_run(work)
        two_keys(work)
        module(work)
        malformed(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
