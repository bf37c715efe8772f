; Zentick's setup program (NSIS 3). scripts/release builds it:
;   makensis -DSOURCE_DIR=<folder with Zentick.exe and ReadMe.htm> -DOUT_FILE=<setup.exe> zentick.nsi
; It installs for all users into Program Files\Marrowby\Zentick, beside a
; DefSet.txt that sends every data file to each user's AppData folder (users
; cannot write to Program Files), adds a Start-menu shortcut and registers
; the uninstaller in Add/Remove Programs. "/S" installs and uninstalls silently.
; It adds inbound Windows Firewall rules for the time server (see below).
; The uninstaller removes the service, the logon entry, those rules and every
; file it installed, and leaves the users' data in AppData alone.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true
ManifestSupportedOS all

!ifndef SOURCE_DIR | OUT_FILE
  !error "give -DSOURCE_DIR=<folder> and -DOUT_FILE=<file>"
!endif

!define PRODUCT "Zentick"
!define VERSION "1.4"
!define FULL_VERSION "1.4.0.1"
!define MAKER "Marrowby"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zentick"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES\${MAKER}\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${MAKER} ${PRODUCT} ${VERSION}"

VIProductVersion "${FULL_VERSION}"
VIFileVersion "${FULL_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${FULL_VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${MAKER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${MAKER}. All rights reserved."
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${FULL_VERSION}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define MUI_ICON "zentick.ico"
!define MUI_UNICON "zentick.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "installer-welcome.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "installer-welcome.bmp"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "installer-header.bmp"
!define MUI_HEADERIMAGE_UNBITMAP "installer-header.bmp"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION}, which keeps this computer's clock right by asking time servers on the Internet.$\r$\n$\r$\nEach user's settings and log are kept in that user's AppData folder.$\r$\n$\r$\n$_CLICK"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Asks every running Zentick to exit (its Exit command saves its settings)
; and waits up to 10 s for the windows to go: a running program file can be
; neither replaced nor removed.
!macro CloseZentick un
Function ${un}CloseZentick
  StrCpy $1 0
  loop:
    FindWindow $0 "ZENTICK"
    StrCmp $0 0 done
    SendMessage $0 ${WM_COMMAND} 2 0 /TIMEOUT=2000
    Sleep 250
    IntOp $1 $1 + 1
    IntCmp $1 40 done loop done
  done:
FunctionEnd
!macroend
!insertmacro CloseZentick ""
!insertmacro CloseZentick "un."

; Deletes a file, trying again for up to 15 s while it is still in use (the
; service process ends a few seconds after its stop); then at the next restart.
!macro DeleteInUse un
Function ${un}DeleteInUse
  Pop $0
  StrCpy $1 0
  retry:
    ClearErrors
    Delete $0
    IfErrors 0 done
    IntOp $1 $1 + 1
    IntCmp $1 30 later
    Sleep 500
    Goto retry
  later:
    Delete /REBOOTOK $0
  done:
FunctionEnd
!macroend
!insertmacro DeleteInUse "un."

; --- Windows Firewall ---------------------------------------------------------
; The time server answers SNTP on UDP 123 and RFC-868 on TCP 37. Windows
; Firewall blocks both inbound unless a rule allows them, and a service gets
; no prompt: the setup adds an inbound rule for each, for the installed
; program only, from the local subnet only, on the domain and private
; profiles (not on public networks). Each rule is deleted by its name before
; it is added, so an installation over an earlier one leaves one of each; the
; uninstaller deletes exactly these two, by name.
!define FIREWALL_SNTP "Zentick time server (SNTP, UDP 123)"
!define FIREWALL_TIME "Zentick time server (RFC-868, TCP 37)"
!define NETSH '"$SYSDIR\netsh.exe" advfirewall firewall'

!macro DeleteFirewallRules un
Function ${un}DeleteFirewallRules
  ; A rule that is not there fails harmlessly.
  nsExec::Exec '${NETSH} delete rule name="${FIREWALL_SNTP}" dir=in'
  Pop $0
  nsExec::Exec '${NETSH} delete rule name="${FIREWALL_TIME}" dir=in'
  Pop $0
FunctionEnd
!macroend
!insertmacro DeleteFirewallRules ""
!insertmacro DeleteFirewallRules "un."

Function AddFirewallRules
  Call DeleteFirewallRules
  nsExec::Exec '${NETSH} add rule name="${FIREWALL_SNTP}" dir=in action=allow program="$INSTDIR\Zentick.exe" protocol=UDP localport=123 remoteip=localsubnet profile=domain,private enable=yes'
  Pop $0
  nsExec::Exec '${NETSH} add rule name="${FIREWALL_TIME}" dir=in action=allow program="$INSTDIR\Zentick.exe" protocol=TCP localport=37 remoteip=localsubnet profile=domain,private enable=yes'
  Pop $0
FunctionEnd
; --- end of Windows Firewall --------------------------------------------------

Section "Zentick"
  SetShellVarContext all
  Call CloseZentick
  SetOutPath "$INSTDIR"
  File "${SOURCE_DIR}/Zentick.exe"
  File "${SOURCE_DIR}/ReadMe.htm"
  ; The marker is only looked for, never read; its text is for whoever opens it.
  FileOpen $0 "$INSTDIR\DefSet.txt" w
  FileWrite $0 "While this file is beside Zentick.exe, Zentick keeps each user's settings, log and server list$\r$\n"
  FileWrite $0 "in that user's AppData folder (Marrowby\Zentick), since this folder is not writable for users.$\r$\n"
  FileClose $0
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  Call AddFirewallRules

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Zentick.exe" "" "$INSTDIR\Zentick.exe" 0 SW_SHOWNORMAL \
      "" "Keeps this computer's clock right"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${FULL_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${MAKER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Zentick.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Call un.CloseZentick
  ; Stops and removes the service when it is installed; nothing otherwise.
  ExecWait '"$INSTDIR\Zentick.exe" /z'
  Call un.DeleteFirewallRules

  ; The logon entry of the user who uninstalls, only when it starts this copy
  ; (a copy elsewhere, a portable one, keeps its own).
  ReadRegStr $0 HKCU "${RUN_KEY}" "Zentick.exe"
  ${If} $0 == '"$INSTDIR\Zentick.exe"'
  ${OrIf} $0 == '"$INSTDIR\Zentick.exe" /q'
    DeleteRegValue HKCU "${RUN_KEY}" "Zentick.exe"
  ${EndIf}

  Push "$INSTDIR\Zentick.exe"
  Call un.DeleteInUse
  Delete "$INSTDIR\ReadMe.htm"
  Delete "$INSTDIR\DefSet.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$PROGRAMFILES\${MAKER}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
