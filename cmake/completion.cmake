# The bash completion, as completion/twinfold, goes where bash-completion
# looks for it: its completionsdir (pkg-config), taken relative to its prefix
# so that it lands under the install prefix (~/.local/share/... for
# --prefix ~/.local, /usr/share/... in the package); else
# share/bash-completion/completions.
set(twinfold_completion_dir share/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(bash_completion_dir bash-completion completionsdir)
  pkg_get_variable(bash_completion_prefix bash-completion prefix)
  if(bash_completion_prefix AND bash_completion_dir MATCHES "^${bash_completion_prefix}/(.+)$")
    set(twinfold_completion_dir ${CMAKE_MATCH_1})
  endif()
endif()
set(TWINFOLD_BASH_COMPLETION_DIR ${twinfold_completion_dir} CACHE STRING
  "Where the bash completion is installed, relative to the install prefix")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../completion/twinfold
  DESTINATION ${TWINFOLD_BASH_COMPLETION_DIR})
