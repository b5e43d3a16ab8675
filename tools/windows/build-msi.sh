#!/bin/sh
# build-msi.sh FOLDER MSI VERSION: the Windows installer of Velbrin for QZ,
# made with wixl (package wixl, from msitools) from the deployed program folder
# FOLDER (deploy.sh's velbrin/: the program, its DLLs, plugins and licences).
# It installs that folder as C:\Program Files\Velbrin, adds the Start-menu
# entry "Velbrin for QZ" (started in Documents\Velbrin, which it creates) and
# the "Installed apps" entry, and replaces an older version in place; with
# VELBRINSERVICE=1 on msiexec's command line, also the service "Velbrin".
# VERSION is the product version (e.g. 1.10): a newer one upgrades an older.
set -eu
usage="usage: build-msi.sh FOLDER MSI VERSION"
root=$(cd "$(dirname "$0")/../.." && pwd)
folder=$(realpath "${1:?$usage}")
msi=$(realpath -m "${2:?$usage}")
version=${3:?$usage}
[ -f "$folder/velbrin.exe" ] || { echo "build-msi: no velbrin.exe in $folder" >&2; exit 1; }
command -v wixl >/dev/null || { echo "build-msi: wixl is missing (tools/windows/install-deps.sh installs it)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One component per file, each with a GUID made from its path, so that the
# same file keeps its component from one version to the next; velbrin.exe
# has two of its own in velbrin.wxs, with the service and without.
(cd "$folder" && find . -type f ! -path ./velbrin.exe | LC_ALL=C sort) |
    wixl-heat --prefix ./ --directory-ref INSTALLDIR --component-group ProgramFiles \
        --var var.Source --win64 >"$scratch/files.wxs"

# wixl finds sources by paths relative to the folder it runs in. It says
# "unimplemented" for the Start-menu entry, a plain (not advertised)
# shortcut, and makes it all the same.
ln -s "$folder" "$scratch/program"
ln -s "$root/packaging/windows/velbrin.ico" "$scratch/velbrin.ico"
rm -f "$msi"
(cd "$scratch" && wixl --arch x64 \
    --define Version="$version" \
    --define Source=program \
    --define Icon=velbrin.ico \
    --define Win64=yes \
    --output "$msi" \
    "$root/packaging/windows/velbrin.wxs" files.wxs)
# What wixl cannot write: the service's components only with
# VELBRINSERVICE=1, the program without the service otherwise; and the
# property passed from msiexec's command line to the install as it runs.
service='VELBRINSERVICE="1"'
msibuild "$msi" -q "UPDATE \`Component\` SET \`Condition\` = 'NOT $service' WHERE \`Component\` = 'Program'"
for component in ProgramWithService ServiceChoice EventSource; do
    msibuild "$msi" -q "UPDATE \`Component\` SET \`Condition\` = '$service' WHERE \`Component\` = '$component'"
done
if msiinfo export "$msi" Property | grep -q '^SecureCustomProperties'; then
    secure=$(msiinfo export "$msi" Property | sed -n 's/^SecureCustomProperties\t//p' | tr -d '\r')
    msibuild "$msi" -q "UPDATE \`Property\` SET \`Value\` = '$secure;VELBRINSERVICE' WHERE \`Property\` = 'SecureCustomProperties'"
else
    msibuild "$msi" -q "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('SecureCustomProperties', 'VELBRINSERVICE')"
fi
echo "build-msi: $msi ($(du -k "$msi" | cut -f1) KiB), version $version," \
    "$(($(grep -c "<File " "$scratch/files.wxs") + 1)) files"
