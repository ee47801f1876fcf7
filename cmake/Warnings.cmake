# Warnings for the project's own targets: -Wall -Wextra must stay clean. With
# ORVANTA_WERROR (on by default, so in every build the test command makes) a warning
# fails the build. Qt, GoogleTest and the other libraries come in as system headers,
# whose warnings the compiler does not report.
add_compile_options(-Wall -Wextra -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(ORVANTA_WERROR)
  add_compile_options(-Werror)
endif()
