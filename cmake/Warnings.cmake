# Warnings for the project's own targets: -Wall -Wextra must stay clean.
add_compile_options(-Wall -Wextra -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
