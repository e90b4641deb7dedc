# The lossless code: its reader goes with the decoding half, its writer with the encoders.
list(APPEND TYX_DECODE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/LosslessDecode.cpp)
list(APPEND TYX_ADAPTIVE_ENCODE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/LosslessEncode.cpp)
