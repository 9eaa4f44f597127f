# Manual pages: the scdoc sources in man/ become gzipped roff pages in
# ${CMAKE_BINARY_DIR}/man at build time. Without scdoc the build goes on
# without them (a developer machine need not have it); the package check
# insists on them.

find_program(KREL_SCDOC scdoc)
find_program(KREL_GZIP gzip)

set(KREL_MAN_PAGES
  krel-ad-connector.8
  krel-package-tool.1
  krel-ad-connector.yml.5)

if(KREL_SCDOC AND KREL_GZIP)
  set(KREL_MAN_OUTPUTS)
  foreach(page IN LISTS KREL_MAN_PAGES)
    set(source ${CMAKE_SOURCE_DIR}/man/${page}.scd)
    set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
    # -n: no name or time stamp in the gzip header, so that the same source
    # gives the same bytes in every package.
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND sh -c "'${KREL_SCDOC}' <'${source}' | '${KREL_GZIP}' -9n >'${output}.tmp'"
      COMMAND ${CMAKE_COMMAND} -E rename ${output}.tmp ${output}
      DEPENDS ${source}
      COMMENT "scdoc ${page}"
      VERBATIM)
    list(APPEND KREL_MAN_OUTPUTS ${output})
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${KREL_MAN_OUTPUTS})
else()
  message(STATUS "scdoc or gzip not found: the manual pages are not built (scripts/install-deps.sh installs scdoc)")
endif()
