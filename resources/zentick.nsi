; Zentick's setup program (NSIS 3). scripts/release builds it:
;   makensis -DSOURCE_DIR=<folder with Zentick.exe, zcheck.exe, ReadMe.htm and OpenSSL-LICENSE.txt> -DOUT_FILE=<setup.exe> zentick.nsi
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
; Deployment (see its part): /SERVERS=a,b,c /SETTINGS=<file> /SERVICE=1
; /TIMESERVER=1. Exit codes: 0 installed; 1 cancelled by the user; 2 stopped
; on a file it could not replace, with the installed copy as it was and what
; it stopped running again; 3 a bad option; 4 /D= names another folder than
; the installed copy's; 5 installed, but the service did not start. The
; uninstaller (the copy of itself it goes on in) ends with 3010 when a held
; file is removed at the next restart.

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
!define MUI_FINISHPAGE_TEXT "${PRODUCT} ${VERSION} has been installed on your computer.$\r$\n$\r$\nTwo Windows Firewall rules let the local network reach Zentick's time server (UDP 123, TCP 37); uninstalling removes them.$FinishNote$\r$\n$\r$\nClick Finish to close Setup."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} again"
!define MUI_FINISHPAGE_RUN_FUNCTION StartClosedWindow
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION}, which keeps this computer's clock right by asking time servers on the Internet.$\r$\n$\r$\nEach user's settings and log are kept in that user's AppData folder.$\r$\n$\r$\n$_CLICK"

!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryPageLeave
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
Var ServiceStartFailed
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
    ${If} $2 == 0
      DetailPrint "The Zentick service could not be started"
      StrCpy $ServiceStartFailed 1
    ${EndIf}
    StrCpy $ServiceWasRunning 0
    System::Call 'advapi32::CloseServiceHandle(p r1)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r0)'
  done:
FunctionEnd

; A process that has ended lets its program file go a moment later: waits up
; to 15 s until the file on the stack can be opened for writing. When it still
; cannot, the setup fails with a message (a silent one with exit code 2)
; before it has replaced anything, rather than keep old files beside new ones;
; .onInstFailed starts again what it stopped.
Function WaitForFile
  Exch $R0
  IfFileExists "$R0" 0 done
  StrCpy $0 0
  retry:
    ClearErrors
    FileOpen $1 "$R0" a
    IfErrors 0 free
    IntOp $0 $0 + 1
    IntCmp $0 60 held
    Sleep 250
    Goto retry
  held:
    DetailPrint "$R0 is in use by another program and cannot be replaced."
    MessageBox MB_RETRYCANCEL|MB_ICONSTOP "Setup cannot replace$\r$\n$\r$\n$R0$\r$\n$\r$\nbecause another program still has it open. Close every Zentick and any program that uses this file, then click Retry, or click Cancel to stop the setup; the installed Zentick then stays as it was." /SD IDCANCEL IDRETRY again
    SetErrorLevel 2
    Abort "$R0 is in use: the setup was stopped."
  again:
    StrCpy $0 0
    Goto retry
  free:
    FileClose $1
  done:
  Pop $R0
FunctionEnd

; Every file the upgrade replaces, checked before the first is: a held one
; stops the setup with the installed copy whole.
Function WaitForProgramFiles
  Push "$INSTDIR\Zentick.exe"
  Call WaitForFile
  Push "$INSTDIR\zcheck.exe"
  Call WaitForFile
  Push "$INSTDIR\ReadMe.htm"
  Call WaitForFile
  Push "$INSTDIR\OpenSSL-LICENSE.txt"
  Call WaitForFile
  Push "$INSTDIR\Uninstall.exe"
  Call WaitForFile
FunctionEnd

; A setup that stops, whatever stopped it (a held file, a full disk, Cancel),
; starts again what it stopped: the service, from whichever Zentick.exe is in
; place, and the offer of the window it closed.
Var WindowOffer
Function .onInstFailed
  Call RestartZentickService
  StrCmp $WindowClosed 1 0 done
  StrCpy $WindowOffer "Zentick was running and was closed for the upgrade (its settings were saved)."
  System::Call 'user32::GetShellWindow() p .r0'
  ${If} $0 <> 0
    MessageBox MB_YESNO|MB_ICONQUESTION "$WindowOffer$\r$\n$\r$\nStart it again?" /SD IDNO IDNO done
    Call StartClosedWindow
  ${Else}
    MessageBox MB_OK|MB_ICONINFORMATION "$WindowOffer Start it again from the Start menu (Zentick)." /SD IDOK
  ${EndIf}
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
  Call FinishPageRoom
FunctionEnd

; The page's texts (the firewall note, the note on a closed window) need more
; than MUI's text box: it reaches down to the offer, which moves to the
; bottom of the page.
Function FinishPageRoom
  System::Call '*(i, i, i, i) p .r1'
  System::Call 'user32::GetClientRect(p $mui.FinishPage, p r1)'
  System::Call '*$1(i, i, i, i .r9)'  ; the page's height
  System::Call 'user32::GetWindowRect(p $mui.FinishPage.Run, p r1)'
  System::Call 'user32::MapWindowPoints(p 0, p $mui.FinishPage, p r1, i 2)'
  System::Call '*$1(i .r2, i .r3, i .r4, i .r5)'
  IntOp $6 $5 - $3  ; the offer's height
  IntOp $7 $9 - $6
  IntOp $7 $7 - $6  ; its new top: its own height above the bottom
  IntOp $8 $4 - $2
  System::Call 'user32::SetWindowPos(p $mui.FinishPage.Run, p 0, i r2, i r7, i r8, i r6, i 0x14)'
  System::Call 'user32::GetWindowRect(p $mui.FinishPage.Text, p r1)'
  System::Call 'user32::MapWindowPoints(p 0, p $mui.FinishPage, p r1, i 2)'
  System::Call '*$1(i .r2, i .r3, i .r4, i .r5)'
  IntOp $8 $4 - $2
  IntOp $6 $7 - $3
  System::Call 'user32::SetWindowPos(p $mui.FinishPage.Text, p 0, i r2, i r3, i r8, i r6, i 0x14)'
  System::Free $1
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

; ---- Deployment ----------------------------------------------------------------
; For rolling Zentick out to many PCs with /S:
;   /SERVERS=a,b,c      the server list (ServFile.txt) in the program folder
;   /SETTINGS=<file>    a dSync.dat saved by Zentick on another PC, copied there
;   /SERVICE=1          installs the service (when it is not) and starts it
;   /TIMESERVER=1       the time server on (0: off) in the program folder's
;                       dSync.dat (the defaults when there is none)
; Zentick looks for its list and settings in each user's data folder first and
; in the program folder second, so every user and the service start from these
; until they save their own. Every option is checked before anything changes;
; a bad one ends the setup with exit code 3.
Var DeployServers      ; the list's entries, or "" when not given
Var DeploySettings     ; the full path of the settings file, or ""
Var DeployService      ; 1 or ""
Var DeployTimeServer   ; 0, 1 or ""
!define EXIT_BAD_OPTION 3
; Entries are names or addresses (IPv6 in brackets, with a %zone): nothing
; that could end a line, start a comment or hide in the list file.
!define SERVER_CHARACTERS "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_:[]%"

!macro RefuseOption text
  MessageBox MB_OK|MB_ICONSTOP "${text}" /SD IDOK
  SetErrorLevel ${EXIT_BAD_OPTION}
  Quit
!macroend

; Refuses an option of ours that GetOptions cannot see: one inside quotes
; ("/SERVERS=a b" as a whole), which would otherwise be skipped unnoticed.
Function CheckOptionSeen
  Exch $R1  ; the option's name, with "="
  Push $R2
  Push $R3
  Push $R4
  StrLen $R3 $R1
  StrCpy $R4 0
  ${Do}
    StrCpy $R2 $R0 $R3 $R4
    ${IfThen} $R2 == "" ${|} ${ExitDo} ${|}
    ${If} $R2 == $R1
      !insertmacro RefuseOption "$R1 stands inside quotes, where Setup cannot read it: put the quotes around its value only ($R1$\"...$\")."
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
FunctionEnd

!macro DeploymentOption name result
  ClearErrors
  ${GetOptions} $R0 "${name}" ${result}
  ${If} ${Errors}
    Push "${name}"
    Call CheckOptionSeen
    SetErrors
  ${EndIf}
!macroend

Function ReadDeploymentOptions
  ${GetParameters} $R0
  StrCpy $DeployServers ""
  StrCpy $DeploySettings ""
  StrCpy $DeployService ""
  StrCpy $DeployTimeServer ""

  !insertmacro DeploymentOption "/SERVERS=" $R1
  ${IfNot} ${Errors}
    Push $R1
    Call CheckServers
    StrCpy $DeployServers $R1
  ${EndIf}

  !insertmacro DeploymentOption "/SETTINGS=" $R1
  ${IfNot} ${Errors}
    Push $R1
    Call CheckSettingsFile
    Pop $DeploySettings
  ${EndIf}

  !insertmacro DeploymentOption "/SERVICE=" $R1
  ${IfNot} ${Errors}
    ${If} $R1 == "1"
      StrCpy $DeployService 1
    ${ElseIf} $R1 != "0"
      !insertmacro RefuseOption "/SERVICE= takes 1 (install and start the Zentick service) or 0, not $\"$R1$\"."
    ${EndIf}
  ${EndIf}

  !insertmacro DeploymentOption "/TIMESERVER=" $R1
  ${IfNot} ${Errors}
    ${If} $R1 == "1"
    ${OrIf} $R1 == "0"
      StrCpy $DeployTimeServer $R1
    ${Else}
      !insertmacro RefuseOption "/TIMESERVER= takes 1 (the time server on) or 0 (off), not $\"$R1$\"."
    ${EndIf}
  ${EndIf}
FunctionEnd

; Each comma-separated entry: 3 to 255 characters, all of SERVER_CHARACTERS.
Function CheckServers
  Exch $R2
  Push $R3
  Push $R4
  Push $R5
  ${If} $R2 == ""
    !insertmacro RefuseOption "/SERVERS= names no server: give one or more, separated by commas."
  ${EndIf}
  StrCpy $R4 $R2 1 -1
  ${If} $R4 == ","
    !insertmacro RefuseOption "/SERVERS= ends with a comma: every entry needs a name."
  ${EndIf}
  StrCpy $R3 $R2
  ${Do}
    ; $R4 = the entry up to the next comma, $R3 = what follows it.
    StrCpy $R5 0
    ${Do}
      StrCpy $R4 $R3 1 $R5
      ${IfThen} $R4 == "" ${|} ${ExitDo} ${|}
      ${IfThen} $R4 == "," ${|} ${ExitDo} ${|}
      IntOp $R5 $R5 + 1
    ${Loop}
    StrCpy $R4 $R3 $R5
    IntOp $R5 $R5 + 1
    StrCpy $R3 $R3 "" $R5
    ; The options end at a "/", so an nts:// entry reaches us as "nts:":
    ; refused, rather than written cut.
    ${If} $R4 == "nts:"
      !insertmacro RefuseOption "/SERVERS= cannot carry nts:// entries, since the options end at a slash: put them into a ServFile.txt in the program folder after the setup."
    ${EndIf}
    StrLen $R5 $R4
    ${If} $R5 < 3
    ${OrIf} $R5 > 255
      !insertmacro RefuseOption "/SERVERS=: $\"$R4$\" is no server name or address (3 to 255 characters each, separated by commas)."
    ${EndIf}
    System::Call 'msvcrt::wcsspn(w R4, w "${SERVER_CHARACTERS}") i .R5'
    StrLen $0 $R4
    ${If} $R5 <> $0
      !insertmacro RefuseOption "/SERVERS=: $\"$R4$\" holds a character that no server name or address has (letters, digits and . - _ : [ ] % only)."
    ${EndIf}
  ${LoopUntil} $R3 == ""
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
FunctionEnd

; The file must be a settings file of this version: 508 bytes starting
; "SYNC1400", as Zentick saves it. Leaves its full path on the stack.
Function CheckSettingsFile
  Exch $R2
  ${If} $R2 == ""
    !insertmacro RefuseOption "/SETTINGS= names no file: give the path of a dSync.dat that Zentick saved."
  ${EndIf}
  System::Call 'kernel32::GetFullPathName(t R2, i ${NSIS_MAX_STRLEN}, t .R3, p 0) i .R4'
  ${IfThen} $R4 <> 0 ${|} StrCpy $R2 $R3 ${|}
  ${If} ${FileExists} "$R2\*.*"
  ${OrIfNot} ${FileExists} "$R2"
    !insertmacro RefuseOption "/SETTINGS=: there is no file $R2."
  ${EndIf}
  ClearErrors
  FileOpen $R3 "$R2" r
  ${If} ${Errors}
    !insertmacro RefuseOption "/SETTINGS=: $R2 cannot be read."
  ${EndIf}
  FileRead $R3 $R4 8
  FileSeek $R3 0 END $R5
  FileClose $R3
  ${If} $R4 S!= "SYNC1400"
  ${OrIf} $R5 <> 508
    !insertmacro RefuseOption "/SETTINGS=: $R2 is not a settings file of ${PRODUCT} ${VERSION} (a dSync.dat that Zentick saved, 508 bytes)."
  ${EndIf}
  Exch $R2
FunctionEnd

; Writes what the options gave into the program folder, after the copy.
Function InstallDeployment
  ${If} $DeploySettings != ""
    DetailPrint "Settings for every user from $DeploySettings"
    ClearErrors
    CopyFiles /SILENT "$DeploySettings" "$INSTDIR\dSync.dat"
    ${IfThen} ${Errors} ${|} Abort "$INSTDIR\dSync.dat could not be written." ${|}
  ${EndIf}
  ${If} $DeployTimeServer != ""
    ${IfNot} ${FileExists} "$INSTDIR\dSync.dat"
      Call WriteDefaultSettings
    ${EndIf}
    ; timeServerEnabled: byte 8 + 124 of the file, a 32-bit word.
    ClearErrors
    FileOpen $0 "$INSTDIR\dSync.dat" a
    ${IfThen} ${Errors} ${|} Abort "$INSTDIR\dSync.dat could not be written." ${|}
    FileSeek $0 132 SET
    FileWriteByte $0 $DeployTimeServer
    FileWriteByte $0 0
    FileWriteByte $0 0
    FileWriteByte $0 0
    FileClose $0
  ${EndIf}
  ${If} $DeployServers != ""
    DetailPrint "Server list for every user: $DeployServers"
    ClearErrors
    FileOpen $0 "$INSTDIR\ServFile.txt" w
    ${IfThen} ${Errors} ${|} Abort "$INSTDIR\ServFile.txt could not be written." ${|}
    FileWrite $0 "#Servers given to the setup (/SERVERS=); a user's own list wins.$\r$\n"
    StrCpy $1 $DeployServers
    ${Do}
      StrCpy $2 0
      ${Do}
        StrCpy $3 $1 1 $2
        ${IfThen} $3 == "" ${|} ${ExitDo} ${|}
        ${IfThen} $3 == "," ${|} ${ExitDo} ${|}
        IntOp $2 $2 + 1
      ${Loop}
      StrCpy $3 $1 $2
      FileWrite $0 "$3$\r$\n"
      IntOp $2 $2 + 1
      StrCpy $1 $1 "" $2
    ${LoopUntil} $1 == ""
    FileClose $0
  ${EndIf}
  ${If} $DeployService == 1
    Call InstallZentickService
  ${EndIf}
FunctionEnd

; The settings Zentick starts from without a file, as it makes them: two
; manual servers, the tray icon, Auto protocol, a 15 s time-out, AutoSync and
; AutoCheck every 4 hours, the usual log lines, the date range from a month
; back to a year ahead and this computer's time zone.
!macro SettingsWord offset value
  IntOp $2 $1 + ${offset}
  System::Call "*$2(i ${value})"
!macroend
Function WriteDefaultSettings
  System::Alloc 508
  Pop $1
  System::Call "*$1(&m8 'SYNC1400')"
  IntOp $1 $1 + 8  ; the record
  IntOp $2 $1 + 24
  System::Call "*$2(&m12 '129.6.15.28')"
  IntOp $2 $1 + 56
  System::Call "*$2(&m12 '129.6.15.29')"
  !insertmacro SettingsWord 88 1    ; useTray
  !insertmacro SettingsWord 104 4   ; autoSyncEvery
  !insertmacro SettingsWord 108 1   ; autoSyncUnit: hours
  !insertmacro SettingsWord 116 2   ; protocol: Auto
  !insertmacro SettingsWord 140 15  ; syncTimeout
  !insertmacro SettingsWord 164 1   ; rangeAutoReset
  !insertmacro SettingsWord 168 1   ; rangeEnabled
  !insertmacro SettingsWord 356 1   ; logSyncs
  !insertmacro SettingsWord 364 1   ; logErrors
  !insertmacro SettingsWord 368 1   ; logServer
  !insertmacro SettingsWord 376 1   ; logResponse
  !insertmacro SettingsWord 380 1   ; logCorrection
  !insertmacro SettingsWord 388 4   ; autoCheckEvery
  !insertmacro SettingsWord 392 1   ; autoCheckUnit: hours
  !insertmacro SettingsWord 396 1   ; offsetUnit: minutes
  ; The range moves only the high words of local wall-clock FILETIMEs.
  System::Call "*(&i16) p .r3"
  System::Call "kernel32::GetLocalTime(p r3)"
  System::Call "*(i, i) p .r4"
  System::Call "kernel32::SystemTimeToFileTime(p r3, p r4) i"
  System::Call "*$4(i .r5, i .r6)"
  System::Free $3
  System::Free $4
  IntOp $7 $6 + 73426
  IntOp $2 $1 + 144
  System::Call "*$2(i r5, i r7)"  ; rangeHigh
  IntOp $7 $6 - 6119
  IntOp $2 $1 + 152
  System::Call "*$2(i r5, i r7)"  ; rangeLow
  IntOp $2 $1 + 176
  System::Call "kernel32::GetTimeZoneInformation(p r2) i"  ; savedTimeZone
  IntOp $1 $1 - 8
  ClearErrors
  FileOpen $0 "$INSTDIR\dSync.dat" w
  ${If} ${Errors}
    System::Free $1
    Abort "$INSTDIR\dSync.dat could not be written."
  ${EndIf}
  System::Call "kernel32::WriteFile(p r0, p r1, i 508, *i .r2, p 0) i .r3"
  FileClose $0
  System::Free $1
  ${If} $3 == 0
  ${OrIf} $2 <> 508
    Abort "$INSTDIR\dSync.dat could not be written."
  ${EndIf}
FunctionEnd

; The service as Zentick's System page installs it: "zentick", started
; automatically (delayed where Windows knows that), running Zentick.exe /x.
Function InstallZentickService
  System::Call 'advapi32::OpenSCManager(p 0, p 0, i 0xF003F) p .r0'
  ${If} $0 == 0
    DetailPrint "The service manager cannot be opened: the Zentick service is not installed"
    StrCpy $ServiceStartFailed 1
    Return
  ${EndIf}
  StrCpy $4 '"$INSTDIR\Zentick.exe" /x'
  System::Call 'advapi32::OpenService(p r0, t "zentick", i 0xF01FF) p .r1'
  ${If} $1 == 0
    DetailPrint "Installing the Zentick service"
    System::Call 'advapi32::CreateService(p r0, t "zentick", t "Zentick Internet Time Synchronisation", i 0xF01FF, i 0x10, i 2, i 1, t r4, p 0, p 0, p 0, p 0, p 0) p .r1'
  ${Else}
    ; A service installed from another copy (a portable one) runs this one from now on.
    System::Call 'advapi32::ChangeServiceConfig(p r1, i 0xFFFFFFFF, i 2, i 0xFFFFFFFF, t r4, p 0, p 0, p 0, p 0, p 0, p 0) i'
  ${EndIf}
  ${If} $1 <> 0
    System::Call '*(&w64 "Corrects time and provides a TIME server") p .r2'
    System::Call '*(p r2) p .r3'
    System::Call 'advapi32::ChangeServiceConfig2W(p r1, i 1, p r3) i'
    System::Free $3
    System::Free $2
    ; Refused where Windows has no delayed starts: it then starts automatically.
    System::Call '*(i 1) p .r3'
    System::Call 'advapi32::ChangeServiceConfig2W(p r1, i 3, p r3) i'
    System::Free $3
    System::Call 'advapi32::CloseServiceHandle(p r1)'
    ; Started with the others at the end, or again when the copy stopped it.
    StrCpy $ServiceWasRunning 1
  ${Else}
    DetailPrint "The Zentick service could not be installed"
    StrCpy $ServiceStartFailed 1
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r0)'
FunctionEnd
; ---- end of Deployment ---------------------------------------------------------

; ---- One installation --------------------------------------------------------
; An upgrade goes where the installed copy is. Another folder (/D=, or the
; folder page) is refused with exit code 4: moving the service, the logon
; entries, shortcuts, firewall rules and the Add/Remove entry is an uninstall
; and a new install, which the user chooses knowingly.
Var InstalledDir
!define EXIT_OTHER_FOLDER 4

Function FindInstalledCopy
  ReadRegStr $InstalledDir HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $InstalledDir != ""
  ${AndIfNot} ${FileExists} "$InstalledDir\Zentick.exe"
  ${AndIfNot} ${FileExists} "$InstalledDir\Uninstall.exe"
    StrCpy $InstalledDir ""
  ${EndIf}
FunctionEnd

; True (1 in $0) when $INSTDIR is not the installed copy's folder.
Function OtherFolder
  StrCpy $0 0
  StrCmp $InstalledDir "" done
  StrCpy $1 $INSTDIR
  StrCpy $2 $1 1 -1
  ${IfThen} $2 == "\" ${|} StrCpy $1 $1 -1 ${|}
  StrCpy $2 $InstalledDir 1 -1
  StrCpy $3 $InstalledDir
  ${IfThen} $2 == "\" ${|} StrCpy $3 $3 -1 ${|}
  StrCmp $1 $3 done  ; case does not matter to StrCmp, nor to Windows
  StrCpy $0 1
  done:
FunctionEnd

!define OTHER_FOLDER_TEXT "${PRODUCT} is installed in$\r$\n$\r$\n$InstalledDir$\r$\n$\r$\nand an upgrade installs there. To move it to$\r$\n$\r$\n$INSTDIR$\r$\n$\r$\nuninstall it first (Add/Remove Programs), then install it into the new folder."

Function .onInit
  Call ReadDeploymentOptions
  Call FindInstalledCopy
  Call OtherFolder
  ${If} $0 == 1
    MessageBox MB_OK|MB_ICONSTOP "${OTHER_FOLDER_TEXT}" /SD IDOK
    SetErrorLevel ${EXIT_OTHER_FOLDER}
    Quit
  ${EndIf}
FunctionEnd

Function DirectoryPageLeave
  Call OtherFolder
  ${If} $0 == 1
    MessageBox MB_OK|MB_ICONSTOP "${OTHER_FOLDER_TEXT}"
    Abort
  ${EndIf}
FunctionEnd
; ---- end of One installation -------------------------------------------------

; ---- The Event Log -----------------------------------------------------------
; The source "Zentick" in the Application log; its texts are the message table
; in Zentick.exe.
!define EVENTLOG_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\Zentick"
Function RegisterEventSource
  WriteRegExpandStr HKLM "${EVENTLOG_KEY}" "EventMessageFile" "$INSTDIR\Zentick.exe"
  WriteRegDWORD HKLM "${EVENTLOG_KEY}" "TypesSupported" 7
FunctionEnd
; ---- end of The Event Log ----------------------------------------------------

Section "Zentick"
  SetShellVarContext all
  Call CloseZentick
  Call StopZentickService
  Call WaitForProgramFiles
  SetOutPath "$INSTDIR"
  File "${SOURCE_DIR}/Zentick.exe"
  File "${SOURCE_DIR}/zcheck.exe"
  File "${SOURCE_DIR}/ReadMe.htm"
  File "${SOURCE_DIR}/OpenSSL-LICENSE.txt"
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

  Call RegisterEventSource
  Call InstallDeployment

  Call RestartZentickService
  ${IfThen} $ServiceStartFailed == 1 ${|} SetErrorLevel 5 ${|}
  Call NoteClosedWindow
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Call un.CloseZentick
  ; Stops and removes the service when it is installed; nothing otherwise.
  ExecWait '"$INSTDIR\Zentick.exe" /z'
  Call un.GiveClockRateBack
  Call un.DeleteFirewallRules
  DeleteRegKey HKLM "SYSTEM\CurrentControlSet\Services\EventLog\Application\Zentick"

  ; The logon entry of the user who uninstalls, only when it starts this copy
  ; (a copy elsewhere, a portable one, keeps its own).
  ReadRegStr $0 HKCU "${RUN_KEY}" "Zentick.exe"
  ${If} $0 == '"$INSTDIR\Zentick.exe"'
  ${OrIf} $0 == '"$INSTDIR\Zentick.exe" /q'
    DeleteRegValue HKCU "${RUN_KEY}" "Zentick.exe"
  ${EndIf}

  Push "$INSTDIR\Zentick.exe"
  Call un.DeleteInUse
  Delete /REBOOTOK "$INSTDIR\zcheck.exe"
  Delete /REBOOTOK "$INSTDIR\ReadMe.htm"
  Delete /REBOOTOK "$INSTDIR\OpenSSL-LICENSE.txt"
  Delete /REBOOTOK "$INSTDIR\DefSet.txt"
  ; What a deployment put there (see Deployment).
  Delete /REBOOTOK "$INSTDIR\ServFile.txt"
  Delete /REBOOTOK "$INSTDIR\dSync.dat"
  Delete /REBOOTOK "$INSTDIR\Uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  RMDir /REBOOTOK "$PROGRAMFILES\${MAKER}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Call un.SayRestartNeeded
SectionEnd

; A file still held at the end goes at the next restart: the user is told,
; and a silent uninstall ends with 3010, Windows' "done, restart needed".
Function un.SayRestartNeeded
  ${If} ${RebootFlag}
    DetailPrint "Some files are in use; they are removed when Windows restarts."
    MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} has been removed, but some of its files are still in use by another program. They are deleted when Windows restarts next:$\r$\n$\r$\n$INSTDIR" /SD IDOK
    SetErrorLevel 3010
  ${EndIf}
FunctionEnd

; The clock's rate that Zentick kept goes back to Windows' own (the adjustment
; disabled), as when the choice is turned off: SetSystemTimeAdjustment with the
; system-time privilege enabled for the uninstaller.
Function un.GiveClockRateBack
  System::Call 'kernel32::GetCurrentProcess() p .r0'
  System::Call 'advapi32::OpenProcessToken(p r0, i 0x28, *p .r1) i .r2'  ; TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY
  ${If} $2 <> 0
    System::Call '*(i 0, i 0) p .r3'
    System::Call 'advapi32::LookupPrivilegeValue(p 0, t "SeSystemtimePrivilege", p r3) i .r2'
    System::Call '*$3(i .r4, i .r5)'
    System::Free $3
    ${If} $2 <> 0
      System::Call '*(i 1, i r4, i r5, i 2) p .r3'  ; one privilege, SE_PRIVILEGE_ENABLED
      System::Call 'advapi32::AdjustTokenPrivileges(p r1, i 0, p r3, i 0, p 0, p 0) i'
      System::Free $3
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  System::Call 'kernel32::SetSystemTimeAdjustment(i 0, i 1) i'
FunctionEnd
