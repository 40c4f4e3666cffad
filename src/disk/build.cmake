# ---- Pre-boot module images ----------------------------------------------------
# tools/bootgen writes each algorithm's layout definitions, nasm assembles the
# module's code segment from tools/bootgen/dlm_module.asm with them, and bootgen
# lays the four images out around the code as constant arrays in a generated
# source of both libraries (build tree only).
find_program(QEL_NASM nasm REQUIRED)
set(qel_dlm_dir ${CMAKE_CURRENT_BINARY_DIR}/disk/boot_modules)
set(qel_dlm_asm ${PROJECT_SOURCE_DIR}/tools/bootgen/dlm_module.asm)
set(qel_dlm_source ${qel_dlm_dir}/boot_modules_generated.cpp)
set(qel_dlm_codes)
foreach(alg aes_256_cbc rc5_12 rc5_18 zvaes_256_cbc)
  add_custom_command(OUTPUT ${qel_dlm_dir}/${alg}.inc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qel_dlm_dir}
    COMMAND bootgen layout ${alg} ${qel_dlm_dir}/${alg}.inc
    DEPENDS bootgen
    COMMENT "Laying out the ${alg} pre-boot module" VERBATIM)
  add_custom_command(OUTPUT ${qel_dlm_dir}/${alg}.bin
    COMMAND ${QEL_NASM} -f bin -w+all -P ${qel_dlm_dir}/${alg}.inc -o ${qel_dlm_dir}/${alg}.bin ${qel_dlm_asm}
    DEPENDS ${qel_dlm_asm} ${qel_dlm_dir}/${alg}.inc
    COMMENT "Assembling the ${alg} pre-boot module code" VERBATIM)
  list(APPEND qel_dlm_codes ${qel_dlm_dir}/${alg}.bin)
endforeach()
add_custom_command(OUTPUT ${qel_dlm_source}
  COMMAND bootgen images ${qel_dlm_source} ${qel_dlm_codes}
  DEPENDS bootgen ${qel_dlm_codes}
  COMMENT "Generating the pre-boot module images" VERBATIM)
# One target owns the generation so that the two libraries never run it twice at once.
add_custom_target(qel_boot_modules DEPENDS ${qel_dlm_source})
foreach(library QelDynamicCrypto qel_internal)
  target_sources(${library} PRIVATE ${qel_dlm_source})
  add_dependencies(${library} qel_boot_modules)
endforeach()
# ---- end of the pre-boot module images -----------------------------------------
