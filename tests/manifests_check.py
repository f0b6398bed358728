"""Reads a release's package manifests as Scoop and winget read them and
checks them against the formats' documentation, the release's SHA256SUMS
and its zips. Prints one line per finding; no output is the pass.

Usage: manifests_check.py DIST DOWNLOAD-URL VERSION PRESETS-FILE
"""
import json
import os
import re
import sys
import zipfile

import yaml

dist, url, version, presets_file = sys.argv[1:5]
sums = {}
with open(os.path.join(dist, "SHA256SUMS")) as lines:
    for line in lines:
        digest, name = line.split()
        sums[name] = digest
# Each release preset's architecture, as Scoop and as winget name it, by
# the PE machine type of its programs.
NAMES = {"014c": ("32bit", "x86"), "8664": ("64bit", "x64")}
with open(presets_file) as presets:
    ARCHITECTURES = {fields[0]: NAMES[fields[1]] for fields in (line.split() for line in presets)
                     if len(fields) == 2 and not fields[0].startswith("#")}
PROGRAMS = ["acctlist", "clublist"]
# winget's PackageIdentifier: two to eight segments of up to 32 characters.
SEGMENT = r'[^.\s\\/:*?"<>|\x01-\x1f]{1,32}'


def zip_of(architecture, index):
    preset = next(p for p, names in ARCHITECTURES.items() if names[index] == architecture)
    return next(name for name in sums if name.endswith(f"-{preset}.zip"))


def holds(zip_name, path):
    with zipfile.ZipFile(os.path.join(dist, zip_name)) as archive:
        return path in archive.namelist()


def need(document, keys, where):
    for key in keys:
        if document.get(key) in (None, "", []):
            print(f"{where}: no {key}")


# Scoop: https://github.com/ScoopInstaller/Scoop/wiki/App-Manifests
scoop_files = sorted(os.listdir(os.path.join(dist, "scoop")))
if scoop_files != ["account-listers.json"]:
    print(f"scoop/ holds {scoop_files}")
with open(os.path.join(dist, "scoop", "account-listers.json")) as text:
    scoop = json.load(text)
need(scoop, ("version", "description", "homepage", "license", "architecture", "bin"), "scoop")
if scoop.get("version") != version:
    print(f"scoop: version {scoop.get('version')}")
if not str(scoop.get("homepage", "")).startswith("https://"):
    print(f"scoop: homepage {scoop.get('homepage')}")
if set(scoop.get("architecture", {})) != {names[0] for names in ARCHITECTURES.values()}:
    print(f"scoop: architectures {sorted(scoop.get('architecture', {}))}")
bins = scoop.get("bin", [])
if not all(isinstance(b, str) for b in bins) or sorted(b.rsplit("\\", 1)[-1] for b in bins) != [
        f"{p}.exe" for p in PROGRAMS]:
    print(f"scoop: bin {bins}")
for architecture, entry in scoop.get("architecture", {}).items():
    need(entry, ("url", "hash", "extract_dir"), f"scoop {architecture}")
    name = zip_of(architecture, 0)
    if entry.get("url") != f"{url}/{name}":
        print(f"scoop {architecture}: url {entry.get('url')}")
    if not re.fullmatch(r"[a-fA-F0-9]{64}", str(entry.get("hash"))) or entry["hash"].lower() != sums[name]:
        print(f"scoop {architecture}: hash {entry.get('hash')}")
    if entry.get("extract_dir") != name[:-len(".zip")]:
        print(f"scoop {architecture}: extract_dir {entry.get('extract_dir')}")
    for program in bins:
        if not holds(name, f"{entry.get('extract_dir')}/{program.replace(chr(92), '/')}"):
            print(f"scoop {architecture}: {name} holds no {program}")

# winget: https://learn.microsoft.com/windows/package-manager/package/manifest
# and the 1.9.0 schemas' field lists.
identifiers = os.listdir(os.path.join(dist, "winget"))
if len(identifiers) != 1:
    print(f"winget/ holds {identifiers}")
identifier = identifiers[0]
if not re.fullmatch(rf"{SEGMENT}(\.{SEGMENT}){{1,7}}", identifier):
    print(f"winget: identifier {identifier}")
folder = os.path.join(dist, "winget", identifier, version)
files = {"version": f"{identifier}.yaml", "defaultLocale": f"{identifier}.locale.en-US.yaml",
         "installer": f"{identifier}.installer.yaml"}
if sorted(os.listdir(folder)) != sorted(files.values()):
    print(f"winget: files {sorted(os.listdir(folder))}")
documents = {}
for kind, file_name in files.items():
    with open(os.path.join(folder, file_name)) as stream:
        text = stream.read()
    opening = f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.1.9.0.schema.json"
    if text.splitlines()[0] != opening:
        print(f"winget {file_name}: opens with {text.splitlines()[0]!r}")
    documents[kind] = document = yaml.safe_load(text)
    found = tuple(str(document.get(key)) for key in
                  ("PackageIdentifier", "PackageVersion", "ManifestType", "ManifestVersion"))
    if found != (identifier, version, kind, "1.9.0"):
        print(f"winget {file_name}: identifier, version, type and manifest version are {found}")
need(documents["version"], ("DefaultLocale",), "winget version")
need(documents["defaultLocale"], ("PackageLocale", "Publisher", "PackageName", "License", "ShortDescription"),
     "winget defaultLocale")
installer = documents["installer"]
if (installer.get("InstallerType"), installer.get("NestedInstallerType")) != ("zip", "portable"):
    print(f"winget installer: types {installer.get('InstallerType')} {installer.get('NestedInstallerType')}")
entries = installer.get("Installers") or []
if sorted(str(entry.get("Architecture")) for entry in entries) != sorted(n[1] for n in ARCHITECTURES.values()):
    print(f"winget installer: architectures {[entry.get('Architecture') for entry in entries]}")
for entry in entries:
    architecture = entry.get("Architecture")
    name = zip_of(architecture, 1)
    if entry.get("InstallerUrl") != f"{url}/{name}":
        print(f"winget {architecture}: url {entry.get('InstallerUrl')}")
    digest = str(entry.get("InstallerSha256"))
    if not re.fullmatch(r"[A-Fa-f0-9]{64}", digest) or digest.lower() != sums[name]:
        print(f"winget {architecture}: hash {digest}")
    nested = entry.get("NestedInstallerFiles") or installer.get("NestedInstallerFiles") or []
    aliases = [str(n.get("PortableCommandAlias")) for n in nested]
    if sorted(aliases) != PROGRAMS or len(set(aliases)) != len(aliases) or any(len(a) > 40 for a in aliases):
        print(f"winget {architecture}: aliases {aliases}")
    for n in nested:
        if not holds(name, str(n.get("RelativeFilePath")).replace("\\", "/")):
            print(f"winget {architecture}: {name} holds no {n.get('RelativeFilePath')}")
