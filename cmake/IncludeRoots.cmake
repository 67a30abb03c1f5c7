# Sources include project headers by their path from the project root
# ("helper/file_path.h"), but no target sees the whole root: each library
# exports an include root of its own in the build tree holding one link per
# source folder that it owns, named after that folder. A target thus reaches
# the folders of the libraries it links and no others, and an include across
# the layers fails to compile instead of holding only by care.

function(_link_include_folders root)
  foreach(folder IN LISTS ARGN)
    cmake_path(GET folder PARENT_PATH parent)
    file(MAKE_DIRECTORY ${root}/${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
endfunction()

# target_include_root(TARGET PUBLIC|PRIVATE FOLDER...): TARGET's own folders,
# for itself and (PUBLIC) for whatever links it.
function(target_include_root target scope)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${target})
  _link_include_folders(${root} ${ARGN})
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()

# directory_include_root(NAME FOLDER...): folders that every target of the
# current directory and of those added below it may include (the tests' and
# the benchmarks' own support code).
function(directory_include_root name)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
  _link_include_folders(${root} ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY INCLUDE_DIRECTORIES ${root})
endfunction()
