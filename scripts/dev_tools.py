"""Installs into the running interpreter's environment the Python tools of
pyproject.toml's dependency group `dev` that it does not have yet (by name: a
tool that is there is left as it is). Run as `<venv>/bin/python scripts/dev_tools.py`."""
import importlib.metadata
import pathlib
import re
import subprocess
import sys
import tomllib

pyproject = pathlib.Path(__file__).resolve().parent.parent / "pyproject.toml"
group = tomllib.loads(pyproject.read_text())["dependency-groups"]["dev"]


def installed(requirement):
    name = re.match(r"[A-Za-z0-9][A-Za-z0-9._-]*", requirement).group(0)
    try:
        importlib.metadata.distribution(name)
    except importlib.metadata.PackageNotFoundError:
        return False
    return True


missing = [r for r in group if not installed(r)]
if missing:
    print("installing Python packages:", " ".join(missing), flush=True)
    subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--disable-pip-version-check", *missing], check=True)
