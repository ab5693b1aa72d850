# The sources kept out of the checking builds' merged units (the unity build of the top CMakeLists.txt:
# sixteen files of a library to one translation unit). In a merged unit the files of a library share one
# namespace scope, so a file-local name (an anonymous namespace, a static) that two files of the library
# define fails the build ("redefinition of", "call of overloaded ... is ambiguous" in a Unity/unity_N_cxx.cxx
# unit). The cure is one shared definition where the two are the same logic, a name of its own
# otherwise; a file listed here is compiled on its own instead, at the price of its own pass over the
# headers. Each entry names the folder's target, the files and the names they share with another file.
#
# tarvo_keep_out_of_units(<target> <files...>): the files (relative to src/) are compiled one by one.
function(tarvo_keep_out_of_units target)
  if(NOT TARGET ${target})
    return()
  endif()
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The server request handlers: kSourceName and kBlockBytes (FileServices.cpp), kWatchName
# (ConfigurationServices.cpp), EqualsIgnoringCase (FileServices.cpp).
tarvo_keep_out_of_units(tarvo_services
  TarvoClient/services/FileServicesPush.cpp
  TarvoClient/services/RestoreServices.cpp
  TarvoClient/services/PingServices.cpp
  TarvoClient/services/RemoteAccess.cpp)

# The layer's user interface: the X11 headers of LastInput.cpp define macros (KeyPress, None, Bool,
# Status) that would rename Qt's names in the files after it in its unit.
tarvo_keep_out_of_units(tarvo_ui_platform
  platform/ui/LastInput.cpp)
