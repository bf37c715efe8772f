; Zentick's setup program (NSIS 3). scripts/release builds it:
;   makensis -DSOURCE_DIR=<folder with Zentick.exe, zcheck.exe and ReadMe.htm> -DOUT_FILE=<setup.exe> zentick.nsi
; It installs for all users into Program Files\Marrowby\Zentick, beside a
; DefSet.txt that sends every data file to each user's AppData folder (users
; cannot write to Program Files), adds a Start-menu shortcut and registers
; the uninstaller in Add/Remove Programs. "/S" installs and uninstalls silently.
; The uninstaller removes the service and the logon entry and every file it
; installed, and leaves the users' data in AppData alone.
; Over an installed copy it upgrades: a running service is stopped for the
; copy and started again, a running window is closed (it saves) and offered
; again on the finish page. -DSIGN_COMMAND=<program> signs the uninstaller
; and the setup (scripts/release --sign-cert).
; It adds inbound Windows Firewall rules for the time server, which the
; uninstaller deletes (see the Windows Firewall part).

Unicode true
SetCompressor /SOLID lzma
; No file dates in the setup: the same sources give the same setup program.
SetDateSave off
; A file that cannot be written stops the setup (Retry or Cancel) instead of
; being skipped; a silent setup then ends with a non-zero exit code.
AllowSkipFiles off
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
!define MUI_CUSTOMFUNCTION_GUIINIT PickPictures
!define MUI_CUSTOMFUNCTION_UNGUIINIT un.PickPictures
; The finish page says when a running Zentick was closed for the upgrade, and
; offers to start it again (FinishPageShow hides the offer otherwise).
Var FinishNote
!define MUI_FINISHPAGE_TEXT "${PRODUCT} ${VERSION} has been installed on your computer.$FinishNote$\r$\n$\r$\nClick Finish to close Setup."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} again"
!define MUI_FINISHPAGE_RUN_FUNCTION StartClosedWindow
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION}, which keeps this computer's clock right by asking time servers on the Internet.$\r$\n$\r$\nEach user's settings and log are kept in that user's AppData folder.$\r$\n$\r$\n$_CLICK"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; ---- Signing (scripts/release --sign-cert) ---------------------------------
; The program given signs the file named in place; the uninstaller is signed
; as the setup writes it, the setup once it is made.
!ifdef SIGN_COMMAND
  !uninstfinalize '"${SIGN_COMMAND}" "%1"' = 0
  !finalize '"${SIGN_COMMAND}" "%1"' = 0
!endif

; Asks every running Zentick to exit (its Exit command saves its settings)
; and waits up to 10 s for the windows to go: a running program file can be
; neither replaced nor removed. $WindowClosed tells whether one was open.
Var WindowClosed
!macro CloseZentick un
Function ${un}CloseZentick
  StrCpy $WindowClosed 0
  StrCpy $1 0
  loop:
    FindWindow $0 "ZENTICK"
    StrCmp $0 0 done
    StrCpy $WindowClosed 1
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

; ---- Upgrade over a running copy ------------------------------------------
; The service holds Zentick.exe while it runs: it is stopped before the copy
; and started again after it, so an upgrade never leaves it off.
Var ServiceWasRunning
!define SC_MANAGER_CONNECT 0x0001
!define SERVICE_QUERY_STOP_START 0x0034  ; query status, start, stop
!define SERVICE_STOPPED 1

; Stops the service "zentick" when it is there and not stopped, and waits up
; to 30 s for it to report itself stopped.
Function StopZentickService
  StrCpy $ServiceWasRunning 0
  System::Call 'advapi32::OpenSCManager(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .r0'
  StrCmp $0 0 done
  System::Call 'advapi32::OpenService(p r0, t "zentick", i ${SERVICE_QUERY_STOP_START}) p .r1'
  StrCmp $1 0 close_manager
  System::Call '*(i 0, i 0, i 0, i 0, i 0, i 0, i 0) p .r2'
  System::Call 'advapi32::QueryServiceStatus(p r1, p r2) i .r3'
  System::Call '*$2(i .r6, i .r4)'
  ${If} $3 <> 0
  ${AndIf} $4 <> ${SERVICE_STOPPED}
    StrCpy $ServiceWasRunning 1
    DetailPrint "Stopping the Zentick service"
    System::Call 'advapi32::ControlService(p r1, i 1, p r2) i'
    StrCpy $5 0
    ${Do}
      Sleep 250
      System::Call 'advapi32::QueryServiceStatus(p r1, p r2) i .r3'
      System::Call '*$2(i .r6, i .r4)'
      ${IfThen} $3 == 0 ${|} ${Break} ${|}
      ${IfThen} $4 == ${SERVICE_STOPPED} ${|} ${Break} ${|}
      IntOp $5 $5 + 1
    ${LoopUntil} $5 >= 120
  ${EndIf}
  System::Free $2
  System::Call 'advapi32::CloseServiceHandle(p r1)'
  close_manager:
  System::Call 'advapi32::CloseServiceHandle(p r0)'
  done:
FunctionEnd

; Starts the service again when StopZentickService stopped it.
Function RestartZentickService
  StrCmp $ServiceWasRunning 1 0 done
  DetailPrint "Starting the Zentick service"
  System::Call 'advapi32::OpenSCManager(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .r0'
  StrCmp $0 0 done
  System::Call 'advapi32::OpenService(p r0, t "zentick", i ${SERVICE_QUERY_STOP_START}) p .r1'
  ${If} $1 <> 0
    System::Call 'advapi32::StartService(p r1, i 0, p 0) i .r2'
    ${IfThen} $2 == 0 ${|} DetailPrint "The Zentick service could not be started again" ${|}
    System::Call 'advapi32::CloseServiceHandle(p r1)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r0)'
  done:
FunctionEnd

; A process that has ended lets its program file go a moment later: waits up
; to 15 s until Zentick.exe can be opened for writing. When it still cannot,
; the setup fails with a message (a silent one with exit code 2) rather than
; keep the old program beside new files.
Function WaitForProgramFile
  IfFileExists "$INSTDIR\Zentick.exe" 0 done
  StrCpy $0 0
  retry:
    ClearErrors
    FileOpen $1 "$INSTDIR\Zentick.exe" a
    IfErrors 0 free
    IntOp $0 $0 + 1
    IntCmp $0 60 held
    Sleep 250
    Goto retry
  held:
    DetailPrint "$INSTDIR\Zentick.exe is in use by another program and cannot be replaced."
    MessageBox MB_RETRYCANCEL|MB_ICONSTOP "Setup cannot replace$\r$\n$\r$\n$INSTDIR\Zentick.exe$\r$\n$\r$\nbecause another program still has it open. Close every Zentick and any program that uses this file, then click Retry, or click Cancel to stop the setup; the installed Zentick then stays as it was." /SD IDCANCEL IDRETRY again
    Call RestartZentickService
    SetErrorLevel 2
    Abort "Zentick.exe is in use: the setup was stopped."
  again:
    StrCpy $0 0
    Goto retry
  free:
    FileClose $1
  done:
FunctionEnd

; The window that the upgrade closed is started again with the rights of the
; user it belonged to, never with the setup's administrator rights: through
; the desktop's Explorer, which runs as that user. Without a desktop shell
; that cannot be done safely, and the finish page only says how to start it.
Function StartClosedWindow
  StrCmp $WindowClosed 1 0 done
  System::Call 'user32::GetShellWindow() p .r0'
  StrCmp $0 0 done
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\Zentick.exe"'
  done:
FunctionEnd

Function FinishPageShow
  System::Call 'user32::GetShellWindow() p .r0'
  ${If} $WindowClosed <> 1
  ${OrIf} $0 == 0
    ; Hidden and unticked: the page's leave function runs a ticked box even when it is hidden.
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

Function NoteClosedWindow
  StrCpy $FinishNote ""
  StrCmp $WindowClosed 1 0 done
  StrCpy $FinishNote "$\r$\n$\r$\nZentick was running and was closed for the upgrade (its settings were saved). Start it again from the Start menu (Zentick)."
  System::Call 'user32::GetShellWindow() p .r0'
  ${If} $0 <> 0
    StrCpy $FinishNote "$\r$\n$\r$\nZentick was running and was closed for the upgrade (its settings were saved). Leave the box below ticked to start it again, or start it later from the Start menu (Zentick)."
  ${EndIf}
  done:
FunctionEnd
; ---- end of the upgrade over a running copy --------------------------------

; ---- Pictures for the screen's DPI -----------------------------------------
; At more than 96 DPI the setup shows pictures drawn at 144 DPI (scaled down
; a little at 120), not the 96-DPI ones stretched.
!macro PickPictures un
Function ${un}PickPictures
  System::Call 'user32::GetDC(p 0) p .r0'
  System::Call 'gdi32::GetDeviceCaps(p r0, i 88) i .r1'  ; LOGPIXELSX
  System::Call 'user32::ReleaseDC(p 0, p r0)'
  ${If} $1 > 96
    File "/oname=$PLUGINSDIR\modern-header.bmp" "installer-header-144.bmp"
    SetBrandingImage /IMGID=1046 /RESIZETOFIT "$PLUGINSDIR\modern-header.bmp"
    !if "${un}" == ""
      File "/oname=$PLUGINSDIR\modern-wizard.bmp" "installer-welcome-144.bmp"
    !endif
  ${EndIf}
FunctionEnd
!macroend
!insertmacro PickPictures ""
!insertmacro PickPictures "un."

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
  Call StopZentickService
  Call WaitForProgramFile
  SetOutPath "$INSTDIR"
  File "${SOURCE_DIR}/Zentick.exe"
  File "${SOURCE_DIR}/zcheck.exe"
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
  ; What Add/Remove Programs shows besides: the day of this install, a line
  ; on what the program does and its help page (no web address).
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Comments" "Keeps this computer's clock right by asking time servers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Readme" "$INSTDIR\ReadMe.htm"

  Call RestartZentickService
  Call NoteClosedWindow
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
  Delete "$INSTDIR\zcheck.exe"
  Delete "$INSTDIR\ReadMe.htm"
  Delete "$INSTDIR\DefSet.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$PROGRAMFILES\${MAKER}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
