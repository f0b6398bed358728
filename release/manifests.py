"""Writes a release's package-manager manifests from its own dist/: a Scoop
manifest and winget's multi-file manifest (schema 1.9.0). Every hash is the
zip's line in SHA256SUMS, every URL the download folder and the zip's name,
every program path one that the zip holds. release/README.md says what to
do with them.

Usage: manifests.py DIST DOWNLOAD-URL PRESETS-FILE KEY=VALUE...
  with the keys name, version, description, homepage, publisher, license.
"""
import json
import os
import re
import sys
import zipfile

PROGRAMS = ("acctlist", "clublist")
# PE machine type -> (Scoop's architecture, winget's).
ARCHITECTURES = {"014c": ("32bit", "x86"), "8664": ("64bit", "x64")}
WINGET_SCHEMA = "https://aka.ms/winget-manifest.{}.1.9.0.schema.json"


def fail(message):
    print(f"manifests: {message}", file=sys.stderr)
    sys.exit(1)


def identifier_part(text):
    """A segment of a winget identifier: the words of TEXT, capitalised and
    joined, letters and digits only."""
    words = re.findall(r"[A-Za-z0-9]+", text)
    return "".join(word[:1].upper() + word[1:] for word in words)[:32]


def quoted(value):
    # A JSON string is a YAML double-quoted scalar: nothing in it can
    # change the document's structure.
    return json.dumps(value, ensure_ascii=True)


def yaml_lines(kind, fields):
    """The opening schema line of a winget document, then one line per
    field."""
    return [f"# yaml-language-server: $schema={WINGET_SCHEMA.format(kind)}"] + [
        f"{key}: {quoted(value)}" for key, value in fields]


def main():
    if len(sys.argv) < 4:
        fail("usage: manifests.py DIST DOWNLOAD-URL PRESETS-FILE KEY=VALUE...")
    dist, url, presets_file = sys.argv[1:4]
    info = dict(argument.split("=", 1) for argument in sys.argv[4:])
    for key in ("name", "version", "description", "homepage", "publisher", "license"):
        if not info.get(key):
            fail(f"no {key} given")
    machines = {}
    with open(presets_file, encoding="ascii") as presets:
        for line in presets:
            fields = line.split()
            if len(fields) == 2 and not line.startswith("#"):
                machines[fields[0]] = fields[1]

    prefix = f"{info['name']}-{info['version']}-"
    zips = []
    with open(os.path.join(dist, "SHA256SUMS"), encoding="ascii") as sums:
        for line in sums:
            if re.fullmatch(r"[0-9a-f]{64}  \S+\.exe\.p7\n", line):
                continue
            match = re.fullmatch(r"([0-9a-f]{64})  (\S+\.zip)\n", line)
            if not match:
                fail(f"SHA256SUMS holds a line that is neither a zip's nor a signature's: {line!r}")
            digest, zip_name = match.groups()
            top = zip_name[:-len(".zip")]
            preset = top[len(prefix):] if top.startswith(prefix) else ""
            if preset not in machines or machines[preset] not in ARCHITECTURES:
                fail(f"{zip_name} is no zip of a release preset of version {info['version']}")
            paths = {program: f"{top}/bin/{program}.exe" for program in PROGRAMS}
            with zipfile.ZipFile(os.path.join(dist, zip_name)) as archive:
                names = set(archive.namelist())
            for path in paths.values():
                if path not in names:
                    fail(f"{zip_name} holds no {path}")
            scoop_arch, winget_arch = ARCHITECTURES[machines[preset]]
            zips.append({"name": zip_name, "top": top, "sha256": digest, "url": f"{url}/{zip_name}",
                         "scoop": scoop_arch, "winget": winget_arch})
    if not zips:
        fail("SHA256SUMS lists no zip")

    # Scoop: one manifest, an architecture per zip, both programs on PATH.
    scoop = {
        "version": info["version"],
        "description": info["description"],
        "homepage": info["homepage"],
        "license": info["license"],
        "architecture": {z["scoop"]: {"url": z["url"], "hash": z["sha256"], "extract_dir": z["top"]}
                         for z in zips},
        "bin": [f"bin\\{program}.exe" for program in PROGRAMS],
    }
    os.makedirs(os.path.join(dist, "scoop"))
    with open(os.path.join(dist, "scoop", f"{info['name']}.json"), "w", encoding="ascii", newline="\n") as out:
        json.dump(scoop, out, indent=4, ensure_ascii=True)
        out.write("\n")

    # winget: the version, the default locale and the installer, one
    # installer per zip, each program a portable command of its own name.
    identifier = f"{identifier_part(info['publisher'])}.{identifier_part(info['name'])}"
    head = [("PackageIdentifier", identifier), ("PackageVersion", info["version"])]
    tail = [("ManifestVersion", "1.9.0")]
    documents = {
        f"{identifier}.yaml": "\n".join(yaml_lines("version", head + [
            ("DefaultLocale", "en-US"), ("ManifestType", "version")] + tail)) + "\n",
        f"{identifier}.locale.en-US.yaml": "\n".join(yaml_lines("defaultLocale", head + [
            ("PackageLocale", "en-US"), ("Publisher", info["publisher"]), ("PackageName", info["name"]),
            ("PackageUrl", info["homepage"]), ("License", info["license"]),
            ("ShortDescription", info["description"]), ("Moniker", info["name"]),
            ("ManifestType", "defaultLocale")] + tail)) + "\n",
        f"{identifier}.installer.yaml": yaml_installer(head, zips, tail),
    }
    folder = os.path.join(dist, "winget", identifier, info["version"])
    os.makedirs(folder)
    for file_name, text in documents.items():
        with open(os.path.join(folder, file_name), "w", encoding="ascii", newline="\n") as out:
            out.write(text)


def yaml_installer(head, zips, tail):
    lines = yaml_lines("installer", head + [("InstallerType", "zip"), ("NestedInstallerType", "portable")])
    lines.append("Installers:")
    for z in zips:
        lines += [f"- Architecture: {z['winget']}",
                  f"  InstallerUrl: {quoted(z['url'])}",
                  f"  InstallerSha256: {z['sha256'].upper()}",
                  "  NestedInstallerFiles:"]
        for program in PROGRAMS:
            path = z["top"] + "\\bin\\" + program + ".exe"
            lines += [f"  - RelativeFilePath: {quoted(path)}", f"    PortableCommandAlias: {program}"]
    lines += [f"{key}: {quoted(value)}" for key, value in [("ManifestType", "installer")] + tail]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    main()
