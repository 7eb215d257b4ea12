# conformance.exe under Wine (included from tests/wine, whose fixture starts
# the server): it must pass both builds of the programs and the sound mimic,
# and fail every fake on the rows fakes/expected_failures.txt names for Wine.
# It is given the grantright of each set, and finds checkright and
# revokeright beside it; each fake is a folder holding such a set. It is
# built by the win32 preset only.
#
# What Wine shows of the policy, and so what these tests can see:
# conformance.exe detects Wine (ntdll's wine_get_version). A row whose exit
# status and bytes held but whose effect on the policy Wine cannot show says
# PASS <row> (policy not read: <why>), counted apart in the summary; a row
# whose point Wine cannot show says SKIP, with the reason; a plain PASS always
# read the policy. Seen with Wine 8.0: its LSA records no rights, accepts
# every right name, answers LsaEnumerateAccountsWithUserRight with "no more
# entries", LsaEnumerateAccountRights with "not found" (even after an add) and
# LsaRemoveAccountRights with 0 for every right, an unknown one included, so
# no policy check and no watch of who gains or loses a right is made (those
# rows pass without the policy), and the rows that need a right refused are
# skipped (checkright always answers 3 there, and revokeright 0; a checkright
# row still fails when the answer is not the one the LSA gave); its NetUserAdd
# and NetLocalGroupAdd make no account its lookup knows (nor one that lasts
# past the process), so the rows use the current user, the long-name rows that
# need a group are skipped (the one built on NT AUTHORITY\NETWORK, which Wine
# knows, runs), and --leftovers --delete is not run on a real leftover; it has
# no normal-user token, so the no-administrator row is skipped; its runtime
# reads a program path that ends in \" with the backslash rule of the other
# arguments (one argument), so the row for it is skipped, with what the
# program did. Closing the console is not run either. Wine now and then loses
# the start of a 64-bit program that a 32-bit one starts: the new process ends
# before it has started, and CreateProcess fails with 1359 (once in a run of
# .ci/run; never in 80 runs of wine.conformance.win64 here, at least 4,600
# starts). No code of the program has run then, so under Wine only, a lost
# start is made again, at most three times in all, with a # line that says so;
# on Windows it stays a FAIL.
#
# The runs of a set (the real executables, the sound mimic, the fakes) copy
# it beside the logging stand-in advapi32 of its bitness, so that the calls
# reaching the lookup and the LSA are recorded and compared with the model
# in every generated case (run_under_wine.sh); a fake's test generates only
# the kinds its rows name.
#
# The tests:
# - wine.conformance.win32, .win64: the real executables: no row FAILs (under
#   Wine most pass without the policy, some skip), and a # context: line says
#   where it runs (under Wine: not the system account, not in a domain; the
#   domain-controller branch was tried by forcing it, not on a domain)
# - wine.conformance.PassesSoundMimic: fakes/mimic.cpp, a small sound tool,
#   built without a fault
# - wine.conformance.Catches.<fake>: the mimic built once per fault, each with
#   exactly one thing wrong (LF for CR LF in the step line, one byte on
#   standard output, exit 1 for 13, names cut at 20 units, option words
#   matched by prefix, *S-1-… looked up as a name, a SID read with leading
#   zeros, a grantright that reads standard input to its end before it grants,
#   which waits at the time limit once per group of rows, about 4 minutes in
#   all; a checkright that answers 0 for a right not held, or 13 for an
#   account with no rights; a revokeright with grantright's defaults), and the
#   fakes always_succeeds, always_reports, narrow_argv. Each must make the
#   program exit non-zero and FAIL the rows that fakes/expected_failures.txt
#   names for it under wine. Rows marked windows there only a run on Windows
#   can show; the fakes with only such rows (mimic_fixed_account, which grants
#   to the current user; mimic_revoke_all_rights, AllRights TRUE;
#   mimic_revoke_13_for_no_rights) have no Wine test and are run by the
#   Windows jobs. Each fake is a folder build/win32/fakes/<fake>/ with
#   grantright.exe, checkright.exe and revokeright.exe: a mimic build acts as
#   each by its file name, and a fake of grantright alone has the sound mimic
#   beside it
# - wine.conformance.RefusesAnIncompleteSet: a grantright without checkright,
#   or without revokeright, beside it, grantright64.exe beside checkright.exe,
#   and a set whose grantright is named otherwise: exit status 2, nothing run
# - wine.conformance.SeesPastWow64Redirection: in the 64-bit prefix, the sound
#   mimic's set in a folder under system32 and a fake set in the folder of the
#   same name under syswow64: the 32-bit program must test the mimic's three
#   programs, through Sysnative
# - wine.conformance.<flavour>.LanguageWithoutTexts,
#   .PassesSoundMimic.LanguageWithoutTexts, .Catches.mimic_user_language_only:
#   with LC_ALL=sw_KE.UTF-8 (Wine: language 0x441, no texts): the executables
#   and the sound mimic pass, and the mimic that never asks for language 0
#   fails the report rows (named in wine_tests.cmake, not in
#   expected_failures.txt: it passes wherever the user's language has texts)
# - wine.conformance.CleansUpOnCtrlC: SIGINT, which Wine delivers as Ctrl+C,
#   while a fake that never ends (hangs) runs: the fake is ended, the clean-up
#   row printed, exit status 3
# - wine.conformance.FindsNoLeftovers: --leftovers, then --leftovers --delete:
#   at least one local user looked at (Wine lists no local group), none an
#   earlier run's; a case folder and a call log planted in the temporary
#   folder are listed, then deleted, and a file of another name stays; exit
#   status 0
# - wine.conformance.StartsAgainWhatWineLost: a preloaded library
#   (lose_first_start.cpp) ends the first 64-bit Wine process before it
#   starts: the first start of a 64-bit program (checkright64.exe, whose rows
#   come first) is lost, started again and said, and every row still passes
# The stand-in advapi32 and Wine's own of `flavour`'s bitness, for the run
# of `test`.
function(grantright_standin_environment test flavour)
  if(flavour STREQUAL "win64")
    set(build_dir ${GRANTRIGHT_WIN64_BUILD})
  else()
    set(build_dir ${GRANTRIGHT_WIN32_BUILD})
  endif()
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    CONFORMANCE_STANDIN=${build_dir}/advapi32_standin/advapi32.dll
    CONFORMANCE_WINE_ADVAPI32=${GRANTRIGHT_WINE_ADVAPI32_${flavour}})
endfunction()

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
  # The runs that check a set of programs do it with the logging stand-in
  # advapi32 of the set's bitness beside them (run_under_wine.sh).
  foreach(test IN LISTS conformance_tests)
    set(flavour win32)
    if(test STREQUAL "wine.conformance.win64")
      set(flavour win64)
    endif()
    if(test MATCHES "^wine\\.conformance\\.(win32|win64|PassesSoundMimic|Catches\\..*)$")
      grantright_standin_environment(${test} ${flavour})
    endif()
  endforeach()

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
    LABELS wine FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment};LC_ALL=sw_KE.UTF-8;CONFORMANCE_CASES=none")
  foreach(test IN LISTS no_text_tests)
    set(flavour win32)
    if(test MATCHES "\\.win64\\.")
      set(flavour win64)
    endif()
    grantright_standin_environment(${test} ${flavour})
  endforeach()
endfunction()
grantright_add_conformance_tests()
