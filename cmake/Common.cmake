# Settings shared by every target of the project.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(velorin2_options INTERFACE)
if(MSVC)
  # Sources are UTF-8: their French texts must reach the program unchanged.
  target_compile_options(velorin2_options INTERFACE /W4 /utf-8 /permissive-)
else()
  # Designated initialisers that leave fields at their defaults are intended.
  target_compile_options(velorin2_options INTERFACE -Wall -Wextra -Wpedantic
    -Wno-missing-field-initializers)
endif()
target_compile_definitions(velorin2_options INTERFACE
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_KEYWORDS
  $<$<PLATFORM_ID:Windows>:NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE>)

# Sanitizer builds are chosen through CMakePresets.json.
set(VELORIN2_SANITIZE "" CACHE STRING "address;undefined or thread")
if(VELORIN2_SANITIZE)
  string(REPLACE ";" "," _san "${VELORIN2_SANITIZE}")
  # A target with the property VELORIN2_NO_SANITIZE set is built without them.
  set(_wanted "$<NOT:$<BOOL:$<TARGET_PROPERTY:VELORIN2_NO_SANITIZE>>>")
  target_compile_options(velorin2_options INTERFACE
    $<${_wanted}:-fsanitize=${_san}> -fno-omit-frame-pointer)
  target_link_options(velorin2_options INTERFACE $<${_wanted}:-fsanitize=${_san}>)
endif()
