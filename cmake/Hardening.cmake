# Debian's hardening flags, as dpkg-buildflags gives them with every hardening feature on:
# fortified C library calls, stack protector, format string checks, position independent
# executables and full RELRO (relro + bind now). Taken from dpkg-buildflags where it exists, so
# the package gets what Debian asks of packages at the time; the list below is what it gives on
# Debian 12. Optimisation and debug flags stay with the build type.
option(VX_HARDENING "Build with Debian's hardening flags (dpkg-buildflags, hardening=+all)" ON)
if(NOT VX_HARDENING)
    return()
endif()

set(VX_HARDENING_COMPILE -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
    -Werror=format-security)
set(VX_HARDENING_LINK -Wl,-z,relro -Wl,-z,now)
find_program(VX_DPKG_BUILDFLAGS dpkg-buildflags)
if(VX_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${VX_DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        set(${kind} ${flags})
    endforeach()
    set(VX_HARDENING_COMPILE ${CPPFLAGS} ${CXXFLAGS})
    # The build type chooses optimisation and debug information; a path map that names the
    # folder dpkg-buildflags ran in would be wrong for every other.
    list(FILTER VX_HARDENING_COMPILE EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*)$")
    set(VX_HARDENING_LINK ${LDFLAGS})
endif()
# The sanitizers replace the C library calls that fortification checks, and an unoptimised build
# cannot fortify them at all.
if(VX_SANITIZE OR VX_TSAN)
    list(FILTER VX_HARDENING_COMPILE EXCLUDE REGEX "^-D_FORTIFY_SOURCE=")
endif()
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${VX_HARDENING_COMPILE}>")
add_link_options(${VX_HARDENING_LINK})

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
message(STATUS "Hardening: ${VX_HARDENING_COMPILE} ${VX_HARDENING_LINK} -fPIE -pie")
