; tirvel-setup.exe, built by scripts/windows with makensis: installs tirvel.exe
; and tirvelw.exe for the current user (%LOCALAPPDATA%\Programs\tirvel, HKCU)
; or for every user (Program Files, HKLM), with a Start menu entry, "Open
; with" for the sample types, App Paths and an uninstaller in Add/Remove
; Programs that takes back everything it made.
;
; makensis -DVERSION=1.0.0 -DBUILD=DIR -DTOP=DIR -DOUT=FILE tirvel.nsi
; Silent: tirvel-setup.exe /S /CurrentUser (or /AllUsers) [/D=FOLDER]

Unicode true
; The default x86 stub does nothing on a 64-bit-only Windows (wine64) and
; still exits 0; the exes are 64-bit anyway.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define PRODUCT tirvel
!define PROG_ID "tirvel.sample"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tirvel"
!define APP_PATHS "Software\Microsoft\Windows\CurrentVersion\App Paths"
!define APPLICATION "Software\Classes\Applications\tirvelw.exe"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "tirvel"
!define MULTIUSER_USE_PROGRAMFILES64
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh

Name "tirvel"
OutFile "${OUT}"
BrandingText "tirvel ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "tirvel"
VIAddVersionKey /LANG=1033 "FileDescription" "tirvel setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "TIRVEL developers"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT License"

!define MUI_ICON "${TOP}/packaging/windows/tirvel.ico"
!define MUI_UNICON "${TOP}/packaging/windows/tirvel.ico"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Show the example bell.sam"
!define MUI_FINISHPAGE_RUN_FUNCTION show_example
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!insertmacro MUI_PAGE_LICENSE "${TOP}/LICENSE"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var chosen_folder

Function show_example
  Exec '"$INSTDIR\tirvelw.exe" "$INSTDIR\examples\bell.sam"'
FunctionEnd

; Files are replaced and removed only while no viewer runs from them: a file
; in use is left behind, and its uninstall entry would go all the same.
!macro WAIT_FOR_NO_VIEWER
  ${Do}
    FindWindow $0 "tirvel"
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "tirvel is still open. Close it, then choose Retry." /SD IDCANCEL IDRETRY +2
    Abort
  ${Loop}
!macroend

Function .onInit
  ; MultiUser sets $INSTDIR for the scope: a folder given with /D= wins.
  StrCpy $chosen_folder $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $chosen_folder != ""
    StrCpy $INSTDIR $chosen_folder
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
  ; Run without a scope (from its folder), the uninstaller finds its own:
  ; the one whose entry names this folder.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
  ${AndIf} $1 != $INSTDIR
    Call un.MultiUser.InstallMode.CurrentUser
  ${ElseIf} $1 == $INSTDIR
  ${AndIf} $0 != $INSTDIR
    Call un.MultiUser.InstallMode.AllUsers
  ${EndIf}
FunctionEnd

; An extension that no program opens yet becomes ours; one that another
; program opens keeps it, and lists us under Open with.
!macro ASSOCIATE EXTENSION TAKE_DEFAULT
  WriteRegStr SHCTX "Software\Classes\${EXTENSION}\OpenWithProgids" "${PROG_ID}" ""
  WriteRegStr SHCTX "${APPLICATION}\SupportedTypes" "${EXTENSION}" ""
  !if ${TAKE_DEFAULT} == 1
    ReadRegStr $0 HKCR "${EXTENSION}" ""
    ReadRegStr $1 SHCTX "Software\Classes\${EXTENSION}" ""
    ${If} $0 == ""
    ${AndIf} $1 == ""
      WriteRegStr SHCTX "Software\Classes\${EXTENSION}" "" "${PROG_ID}"
    ${EndIf}
  !endif
!macroend

!macro DISSOCIATE EXTENSION
  DeleteRegValue SHCTX "Software\Classes\${EXTENSION}\OpenWithProgids" "${PROG_ID}"
  DeleteRegKey /ifempty SHCTX "Software\Classes\${EXTENSION}\OpenWithProgids"
  ReadRegStr $0 SHCTX "Software\Classes\${EXTENSION}" ""
  ${If} $0 == "${PROG_ID}"
    DeleteRegValue SHCTX "Software\Classes\${EXTENSION}" ""
  ${EndIf}
  DeleteRegKey /ifempty SHCTX "Software\Classes\${EXTENSION}"
!macroend

Section "tirvel"
  !insertmacro WAIT_FOR_NO_VIEWER
  SetOutPath "$INSTDIR"
  File "${BUILD}/tirvel.exe"
  File "${BUILD}/tirvelw.exe"
  File "/oname=tirvel.txt" "${BUILD}/zip/tirvel/tirvel.txt"
  SetOutPath "$INSTDIR\examples"
  File "${TOP}/examples/bell.sam"
  File "${TOP}/examples/sweep.raw"
  File "${TOP}/examples/DRUMLOOP.SAM"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The windowed viewer on the bundled example, so that it shows something.
  CreateShortcut "$SMPROGRAMS\tirvel.lnk" "$INSTDIR\tirvelw.exe" '"$INSTDIR\examples\bell.sam"' \
                 "$INSTDIR\tirvelw.exe" 0 SW_SHOWNORMAL "" "View 8-bit audio sample files"

  ; The types' handler: tirvelw.exe, which never shows a console.
  WriteRegStr SHCTX "Software\Classes\${PROG_ID}" "" "8-bit audio samples"
  WriteRegStr SHCTX "Software\Classes\${PROG_ID}\DefaultIcon" "" '"$INSTDIR\tirvelw.exe",0'
  WriteRegStr SHCTX "Software\Classes\${PROG_ID}\shell\open\command" "" '"$INSTDIR\tirvelw.exe" "%1"'
  WriteRegStr SHCTX "${APPLICATION}" "FriendlyAppName" "tirvel"
  WriteRegStr SHCTX "${APPLICATION}\DefaultIcon" "" '"$INSTDIR\tirvelw.exe",0'
  WriteRegStr SHCTX "${APPLICATION}\shell\open\command" "" '"$INSTDIR\tirvelw.exe" "%1"'
  !insertmacro ASSOCIATE ".sam" 1
  !insertmacro ASSOCIATE ".raw" 1
  !insertmacro ASSOCIATE ".voc" 0
  !insertmacro ASSOCIATE ".wav" 0

  ; Win+R: "tirvel" (the windowed one: no console from the Run box) and
  ; "tirvelw".
  WriteRegStr SHCTX "${APP_PATHS}\tirvel.exe" "" "$INSTDIR\tirvelw.exe"
  WriteRegStr SHCTX "${APP_PATHS}\tirvelw.exe" "" "$INSTDIR\tirvelw.exe"

  ${If} $MultiUser.InstallMode == "AllUsers"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "tirvel"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /AllUsers'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S /AllUsers'
  ${Else}
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "tirvel (user)"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /CurrentUser'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S /CurrentUser'
  ${EndIf}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "TIRVEL developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\tirvelw.exe",0'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}

  ; Explorer reads the types again.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  !insertmacro WAIT_FOR_NO_VIEWER
  Delete "$INSTDIR\tirvel.exe"
  Delete "$INSTDIR\tirvelw.exe"
  Delete "$INSTDIR\tirvel.txt"
  Delete "$INSTDIR\examples\bell.sam"
  Delete "$INSTDIR\examples\sweep.raw"
  Delete "$INSTDIR\examples\DRUMLOOP.SAM"
  RMDir "$INSTDIR\examples"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\tirvel.lnk"

  !insertmacro DISSOCIATE ".sam"
  !insertmacro DISSOCIATE ".raw"
  !insertmacro DISSOCIATE ".voc"
  !insertmacro DISSOCIATE ".wav"
  DeleteRegKey SHCTX "Software\Classes\${PROG_ID}"
  DeleteRegKey SHCTX "${APPLICATION}"
  DeleteRegKey /ifempty SHCTX "Software\Classes\Applications"
  DeleteRegKey SHCTX "${APP_PATHS}\tirvel.exe"
  DeleteRegKey SHCTX "${APP_PATHS}\tirvelw.exe"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ${If} $MultiUser.InstallMode == "CurrentUser"
    ; A user's hive may have had none of these before us.
    DeleteRegKey /ifempty SHCTX "${APP_PATHS}"
    DeleteRegKey /ifempty SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall"
    RMDir "$LOCALAPPDATA\Programs"
  ${EndIf}

  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
