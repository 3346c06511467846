; The Windows setup program: installs the folder that the `dist` target lays out into
; Program Files\Halvex, registers and starts the service, and adds a Start-menu entry
; and an entry under the installed programs. Silent with /S, and with the
; "/SILENT /SUPPRESSMSGBOXES /NORESTART" the app's self-update passes.
;
;   makensis -DVERSION=1.0.0 -DDIST=<dist folder> -DOUTFILE=<setup.exe> halvex.nsi

; A 64-bit setup for a 64-bit product: it runs where the programs run (also under a
; 64-bit-only Wine) and sees the 64-bit registry and Program Files without redirection.
Target amd64-unicode
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef DIST
  !error "DIST is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "halvex-setup-${VERSION}.exe"
!endif

!define PRODUCT "Halvex"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "LegalCopyright" ""

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SILENT" $1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  SetRegView 64
  ; An earlier install keeps its folder, so an update lands where the service runs.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Halvex"
  SetShellVarContext all
  ; A running service holds its program open: stop it before its files are replaced.
  ; The device key in ProgramData stays; install starts the service again below.
  ${If} ${FileExists} "$INSTDIR\halvex-service.exe"
    DetailPrint "Stopping the running service"
    nsExec::ExecToLog '"$INSTDIR\halvex-service.exe" stop'
    Pop $0
  ${EndIf}

  SetOutPath "$INSTDIR"
  File /r "${DIST}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  DetailPrint "Installing the service"
  nsExec::ExecToLog '"$INSTDIR\halvex-service.exe" install'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP|MB_OK "The Halvex service could not be installed (code $0)." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\halvex.exe" "" "$INSTDIR\app_icon.ico"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\app_icon.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ; Ends the tunnel and the service and removes the service's data, the device key too.
  nsExec::ExecToLog '"$INSTDIR\halvex-service.exe" uninstall'
  Pop $0
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The app's "launch on startup" entry of the user who uninstalls.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  RMDir /r "$INSTDIR"
SectionEnd
