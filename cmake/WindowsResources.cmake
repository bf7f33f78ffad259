# The resources every Windows executable of ours carries: the skin's icon at the sizes Windows
# uses, version information from project() (the one version), and the manifest.
#
#   soraveller_windows_resources(<target> "<description shown in the file's properties>")

set(SORAVELLER_COPYRIGHT "Copyright (C) 2026 the Soraveller authors" CACHE STRING
    "The copyright line of the Windows executables' version information")
set(SORAVELLER_COMPANY "Soraveller" CACHE STRING
    "The company name of the Windows executables' version information")

function(soraveller_windows_resources target description)
  set(SORAVELLER_RC_NAME ${target})
  set(SORAVELLER_RC_DESCRIPTION "${description}")
  set(SORAVELLER_RC_COPYRIGHT "${SORAVELLER_COPYRIGHT}")
  set(SORAVELLER_RC_COMPANY "${SORAVELLER_COMPANY}")
  set(SORAVELLER_RC_ICON ${PROJECT_SOURCE_DIR}/resources/soraveller.ico)
  # The manifest's own version has four parts.
  set(NAME ${target})
  set(VERSION4 ${PROJECT_VERSION}.0)
  set(SORAVELLER_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/soraveller.manifest
    ${SORAVELLER_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/program.rc.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY
    OBJECT_DEPENDS ${SORAVELLER_RC_ICON} ${SORAVELLER_RC_MANIFEST})
endfunction()
