/*
 * Holds a PowerShell installer as a constant and serves it as bytes ready to be written to disk.
 * Its parameters match the switches that fallbackScriptStart passes, so a renamed one must change
 * in both places. The order of steps matters: the target folder and archive entries are checked
 * before unpacking, and the wait of up to 120 seconds precedes the mirror because Windows does not
 * let a running program's file be overwritten. A package whose single top entry is a folder is
 * installed from inside that folder. Robocopy codes up to 7 count as success, 8 and above as
 * failure.
 */
#include "installer_commands.h"

// The installer the program writes out when the external updater is missing.
// It waits for the program to end, checks every archive entry, unpacks the
// package, mirrors it into the program's folder (leaving the preserved names
// alone) and starts the program again. Any failure shows a message box, keeps
// the package and starts whatever program is in the folder.
static const char kFallbackScript[] = R"PS1(param(
    [Parameter(Mandatory = $true)][string]$AppDir,
    [Parameter(Mandatory = $true)][string]$ZipPath,
    [Parameter(Mandatory = $true)][string]$TargetExe,
    [Parameter(Mandatory = $true)][int]$SourcePid,
    [string]$Preserve = '.env'
)

$ErrorActionPreference = 'Stop'

try {
    # The mirror deletes whatever the package does not hold: never into a
    # drive's root, nor into a folder that is or holds a user's or the
    # system's own folder (as the external updater refuses too).
    $appFull = [System.IO.Path]::GetFullPath($AppDir).TrimEnd('\')
    if ($appFull -match '^[A-Za-z]:$' -or $appFull -match '^\\\\[^\\]+\\[^\\]+$') {
        throw ('拒绝更新：应用目录是磁盘根目录，不能在此覆盖安装: ' + $AppDir)
    }
    $guarded = @()
    foreach ($special in 'UserProfile', 'Desktop', 'MyDocuments', 'MyPictures', 'MyMusic', 'MyVideos',
                         'ApplicationData', 'LocalApplicationData', 'Windows', 'ProgramFiles', 'ProgramFilesX86',
                         'CommonDesktopDirectory', 'CommonDocuments') {
        $guarded += [Environment]::GetFolderPath($special)
    }
    if ($env:USERPROFILE) {
        $guarded += (Join-Path $env:USERPROFILE 'Downloads')
        $guarded += (Split-Path -Parent $env:USERPROFILE)
    }
    if ($env:PUBLIC) { $guarded += $env:PUBLIC }
    foreach ($folder in $guarded) {
        if (-not $folder) { continue }
        $guard = [System.IO.Path]::GetFullPath($folder).TrimEnd('\')
        if ($guard.Equals($appFull, [System.StringComparison]::OrdinalIgnoreCase) -or
            $guard.StartsWith($appFull + '\', [System.StringComparison]::OrdinalIgnoreCase)) {
            throw ('拒绝更新：应用目录是用户文件夹或包含用户文件夹，不能在此覆盖安装: ' + $AppDir)
        }
    }

    $work = Join-Path $env:TEMP ('Qyv_Tamblor_Update_' + [guid]::NewGuid().ToString('N'))
    $extract = Join-Path $work 'extract'
    New-Item -ItemType Directory -Path $work -Force | Out-Null
    New-Item -ItemType Directory -Path $extract -Force | Out-Null

    if ($SourcePid -gt 0) {
        try { Wait-Process -Id $SourcePid -Timeout 120 -ErrorAction Stop } catch { }
    }

    # Every entry must land inside the extract folder; the archive is refused
    # before anything is written otherwise.
    Add-Type -AssemblyName System.IO.Compression.FileSystem
    $extractRoot = [System.IO.Path]::GetFullPath($extract).TrimEnd('\') + '\'
    $archive = [System.IO.Compression.ZipFile]::OpenRead($ZipPath)
    try {
        foreach ($entry in $archive.Entries) {
            $name = $entry.FullName
            $parts = $name -split '[\\/]'
            if ($name -match '^[\\/]' -or $name.Contains(':') -or $parts -contains '..') {
                throw ('更新包含有不安全的路径: ' + $name)
            }
            $full = [System.IO.Path]::GetFullPath((Join-Path $extract $name))
            if (-not $full.StartsWith($extractRoot, [System.StringComparison]::OrdinalIgnoreCase)) {
                throw ('更新包含有不安全的路径: ' + $name)
            }
        }
    } finally {
        $archive.Dispose()
    }

    Expand-Archive -LiteralPath $ZipPath -DestinationPath $extract -Force

    $entries = @(Get-ChildItem -LiteralPath $extract -Force)
    $source = $extract
    if ($entries.Count -eq 1 -and $entries[0].PSIsContainer) {
        $source = $entries[0].FullName
    }

    if (-not (Test-Path -LiteralPath (Join-Path $source $TargetExe) -PathType Leaf)) {
        throw ('更新包中缺少启动文件: ' + $TargetExe)
    }

    $robocopyArgs = @($source, $AppDir, '/MIR', '/R:2', '/W:1', '/NFL', '/NDL', '/NJH', '/NJS', '/NP')
    $names = @($Preserve -split ';' | Where-Object { $_ -ne '' })
    if ($names.Count -gt 0) {
        $robocopyArgs += '/XF'
        $robocopyArgs += $names
    }
    & robocopy @robocopyArgs | Out-Null
    $code = $LASTEXITCODE
    if ($code -gt 7) {
        throw ('覆盖安装目录失败，Robocopy 退出码: ' + $code)
    }

    $target = Join-Path $AppDir $TargetExe
    if (-not (Test-Path -LiteralPath $target)) {
        throw ('未找到更新后的启动文件: ' + $target)
    }
    Start-Process -FilePath $target -WorkingDirectory $AppDir

    try { Remove-Item -LiteralPath $work -Recurse -Force -ErrorAction Stop } catch { }
}
catch {
    $message = $_.Exception.Message
    try {
        Add-Type -AssemblyName System.Windows.Forms
        [System.Windows.Forms.MessageBox]::Show(
            ('自动更新失败：' + $message + "`r`n`r`n" + '更新包保留在：' + $ZipPath),
            'Qyv_Tamblor 自动更新失败',
            [System.Windows.Forms.MessageBoxButtons]::OK,
            [System.Windows.Forms.MessageBoxIcon]::Error) | Out-Null
    } catch { }
    try {
        $target = Join-Path $AppDir $TargetExe
        if (Test-Path -LiteralPath $target) {
            Start-Process -FilePath $target -WorkingDirectory $AppDir
        }
    } catch { }
}
)PS1";

namespace InstallerCommands {

// Puts the three bytes of the UTF-8 mark before the script, so the result is three bytes longer
// than the constant. createFallbackUpdaterScript compares the written count with this full length
// and opens its file without text mode, so the bytes reach the disk unchanged. The constant is
// read up to its first zero byte and must hold none, and the sequence that closes the raw string
// must not occur inside the script. The literal has to be compiled as UTF-8, or the Chinese
// messages would no longer agree with the mark.
QByteArray fallbackScriptText()
{
    // Windows PowerShell reads a script without a byte-order mark in the
    // ANSI code page, which would garble every Chinese message.
    return QByteArray("\xEF\xBB\xBF") + QByteArray(kFallbackScript);
}

} // namespace InstallerCommands
