# conformance.exe under Wine (included from tests/wine, whose fixture starts
# the server): it must pass both builds of the programs and the sound mimic,
# and fail every fake on the rows fakes/expected_failures.txt names for Wine.
# It is given the grantright of each set, and finds checkright and
# revokeright beside it; each fake is a folder holding such a set. It is
# built by the win32 preset only.
function(grantright_add_conformance_tests)
  set(conformance_build ${GRANTRIGHT_WIN32_BUILD})
  if(NOT conformance_build)
    return()
  endif()

  set(run_conformance ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.sh)
  set(conformance ${conformance_build}/conformance.exe)
  set(fakes ${conformance_build}/fakes)
  set(conformance_tests "")

  foreach(build_dir IN LISTS GRANTRIGHT_WINDOWS_BUILDS)
    get_filename_component(flavour ${build_dir} NAME)
    grantright_tool_exe(${build_dir} exe)
    add_test(NAME wine.conformance.${flavour} COMMAND ${run_conformance} ${conformance} ${exe} pass)
    list(APPEND conformance_tests wine.conformance.${flavour})
  endforeach()
  add_test(NAME wine.conformance.PassesSoundMimic
    COMMAND ${run_conformance} ${conformance} ${fakes}/mimic_sound/grantright.exe pass)
  list(APPEND conformance_tests wine.conformance.PassesSoundMimic)

  # One test per fake, with the rows it must fail under Wine.
  set(expectations ${CMAKE_CURRENT_LIST_DIR}/fakes/expected_failures.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${expectations})
  file(STRINGS ${expectations} lines REGEX "^[a-z_0-9]+\twine\t")
  set(fake_names "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([a-z_0-9]+)\twine\t(.+)$" matched "${line}")
    set(fake ${CMAKE_MATCH_1})
    list(APPEND fake_names ${fake})
    list(APPEND rows_of_${fake} "${CMAKE_MATCH_2}")
  endforeach()
  list(REMOVE_DUPLICATES fake_names)
  foreach(fake IN LISTS fake_names)
    add_test(NAME wine.conformance.Catches.${fake}
      COMMAND ${run_conformance} ${conformance} ${fakes}/${fake}/grantright.exe fail ${rows_of_${fake}})
    list(APPEND conformance_tests wine.conformance.Catches.${fake})
  endforeach()

  # A grantright without checkright and revokeright beside it, or a file
  # not named grantright<suffix>: refused before any row.
  add_test(NAME wine.conformance.RefusesAnIncompleteSet
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/siblings_under_wine.sh ${conformance} ${fakes}/mimic_sound)
  list(APPEND conformance_tests wine.conformance.RefusesAnIncompleteSet)

  # Ctrl+C while the program under test runs: it is ended, and the run
  # cleans up.
  add_test(NAME wine.conformance.CleansUpOnCtrlC
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/interrupt_under_wine.sh ${conformance} ${fakes}/hangs/grantright.exe)
  list(APPEND conformance_tests wine.conformance.CleansUpOnCtrlC)

  # --leftovers, and with --delete: under Wine there is never a real
  # leftover, so this shows that the local users are looked at.
  add_test(NAME wine.conformance.FindsNoLeftovers
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/leftovers_under_wine.sh ${conformance})
  list(APPEND conformance_tests wine.conformance.FindsNoLeftovers)

  # The 32-bit program given a tool under System32 of Wine's 64-bit prefix
  # (there is one when the 64-bit tool is built) must test that set, not
  # the one of the same names in SysWOW64. The set there is the sound mimic,
  # so that this test shows the path alone.
  if(GRANTRIGHT_WIN64_BUILD)
    add_test(NAME wine.conformance.SeesPastWow64Redirection
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/wow64_under_wine.sh ${conformance} ${fakes}/mimic_sound
              ${fakes}/always_succeeds)
    list(APPEND conformance_tests wine.conformance.SeesPastWow64Redirection)
  endif()

  # A start of the 64-bit tool that Wine loses (the new process ends before
  # it starts) is made again, and said; every row still passes.
  if(GRANTRIGHT_WIN64_BUILD)
    add_library(lose_first_start MODULE ${CMAKE_CURRENT_LIST_DIR}/lose_first_start.cpp)
    grantright_tool_exe(${GRANTRIGHT_WIN64_BUILD} exe64)
    add_test(NAME wine.conformance.StartsAgainWhatWineLost
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/lost_start_under_wine.sh ${conformance} ${exe64}
              $<TARGET_FILE:lose_first_start>)
    list(APPEND conformance_tests wine.conformance.StartsAgainWhatWineLost)
  endif()

  set_tests_properties(${conformance_tests} PROPERTIES
    LABELS wine FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment}")

  # A user language Windows has no texts in: Wine 8 takes LC_ALL=sw_KE.UTF-8
  # (not LANG alone, when the host has no such locale) as 0x441, and its
  # FormatMessageA fails there with 1815. The reports must then carry the
  # text of language 0. The fake that never asks for language 0 passes
  # wherever the user's language has texts, so it is not in
  # expected_failures.txt (the Windows jobs run what that names), and its
  # rows are named here.
  set(no_text_tests "")
  foreach(build_dir IN LISTS GRANTRIGHT_WINDOWS_BUILDS)
    get_filename_component(flavour ${build_dir} NAME)
    grantright_tool_exe(${build_dir} exe)
    add_test(NAME wine.conformance.${flavour}.LanguageWithoutTexts
      COMMAND ${run_conformance} ${conformance} ${exe} pass)
    list(APPEND no_text_tests wine.conformance.${flavour}.LanguageWithoutTexts)
  endforeach()
  add_test(NAME wine.conformance.PassesSoundMimic.LanguageWithoutTexts
    COMMAND ${run_conformance} ${conformance} ${fakes}/mimic_sound/grantright.exe pass)
  add_test(NAME wine.conformance.Catches.mimic_user_language_only
    COMMAND ${run_conformance} ${conformance} ${fakes}/mimic_user_language_only/grantright.exe fail
            "Failure: unknown account" "Standard error to a file and to a pipe: report")
  list(APPEND no_text_tests wine.conformance.PassesSoundMimic.LanguageWithoutTexts
    wine.conformance.Catches.mimic_user_language_only)
  set_tests_properties(${no_text_tests} PROPERTIES
    LABELS wine FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment};LC_ALL=sw_KE.UTF-8")
endfunction()
grantright_add_conformance_tests()
