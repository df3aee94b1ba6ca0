# Writes the signing secret from a deployment file as a C++ source of masked
# pieces, so the program can rebuild it in memory without the secret text (or
# any long run of it) appearing in the binary.
#
#   cmake -DDEPLOYMENT=<deployment.json> -DOUTPUT=<file.cpp> -P generate_secret_pieces.cmake
#
# The secret is cut into pieces of 3 to 12 characters; each byte is XOR-ed with
# its own random non-zero mask, and the pieces are written in shuffled order as
# records "position, length, masked bytes, masks". Nothing here prints the
# secret, and it never enters the CMake cache.
cmake_minimum_required(VERSION 3.25)

if(NOT DEPLOYMENT OR NOT OUTPUT)
  message(FATAL_ERROR "generate_secret_pieces: DEPLOYMENT and OUTPUT must be set")
endif()

file(READ "${DEPLOYMENT}" content)
string(JSON secret ERROR_VARIABLE json_error GET "${content}" signing_secret)
if(json_error)
  message(FATAL_ERROR "generate_secret_pieces: ${DEPLOYMENT} has no readable signing_secret")
endif()

string(HEX "${secret}" secret_hex)
unset(secret)
string(LENGTH "${secret_hex}" hex_length)
math(EXPR secret_length "${hex_length} / 2")
if(NOT secret_length EQUAL 75)
  message(FATAL_ERROR "generate_secret_pieces: signing_secret in ${DEPLOYMENT} must be 75 "
                      "printable ASCII characters (it has ${secret_length} bytes)")
endif()

# Random numbers from CMake's generator; digits 1-9 only so that no value is
# ever read with a leading zero.
function(random_number out_var modulo)
  string(RANDOM LENGTH 6 ALPHABET "123456789" value)
  math(EXPR value "${value} % ${modulo}")
  set(${out_var} ${value} PARENT_SCOPE)
endfunction()

function(random_mask out_var)
  while(TRUE)
    string(RANDOM LENGTH 2 ALPHABET "0123456789abcdef" mask)
    if(NOT mask STREQUAL "00")
      break()
    endif()
  endwhile()
  set(${out_var} ${mask} PARENT_SCOPE)
endfunction()

# Cut into pieces and build one record per piece.
set(records)
set(position 0)
while(position LESS secret_length)
  random_number(extra 10)
  math(EXPR length "3 + ${extra}")
  math(EXPR left "${secret_length} - ${position}")
  if(length GREATER left)
    set(length ${left})
  endif()
  set(masked_bytes)
  set(mask_bytes)
  math(EXPR last "${position} + ${length} - 1")
  foreach(index RANGE ${position} ${last})
    math(EXPR hex_at "${index} * 2")
    string(SUBSTRING "${secret_hex}" ${hex_at} 2 byte)
    math(EXPR code "0x${byte}")
    if(code LESS 32 OR code GREATER 126)
      message(FATAL_ERROR "generate_secret_pieces: signing_secret in ${DEPLOYMENT} must be "
                          "printable ASCII only (byte ${index} is not)")
    endif()
    random_mask(mask)
    math(EXPR masked "0x${byte} ^ 0x${mask}")
    math(EXPR mask_value "0x${mask}")
    string(APPEND masked_bytes "${masked}, ")
    string(APPEND mask_bytes "${mask_value}, ")
  endforeach()
  list(APPEND records "    ${position}, ${length}, ${masked_bytes}${mask_bytes}")
  math(EXPR position "${position} + ${length}")
endwhile()
unset(secret_hex)

# Shuffle the records so that their order says nothing about the positions.
set(shuffled)
list(LENGTH records count)
while(count GREATER 0)
  random_number(pick ${count})
  list(GET records ${pick} record)
  list(REMOVE_AT records ${pick})
  list(APPEND shuffled "${record}")
  list(LENGTH records count)
endwhile()
list(JOIN shuffled "\n" table_rows)

file(WRITE "${OUTPUT}" "// Generated at build time from the deployment file by
// tools/generate_secret_pieces.cmake. Do not edit or commit.
#include <cstddef>

namespace lumecta::cmds::secret_pieces {

extern const unsigned char kPieceTable[];
extern const std::size_t kPieceTableSize;
extern const std::size_t kSecretLength;

const unsigned char kPieceTable[] = {
${table_rows}
};
const std::size_t kPieceTableSize = sizeof kPieceTable;
const std::size_t kSecretLength = ${secret_length};

}  // namespace lumecta::cmds::secret_pieces
")
