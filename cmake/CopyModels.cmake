# cmake -DFROM=<cache folder> -DTO=<bin folder> -P CopyModels.cmake
# Copies the text-detector models (scripts/fetch-models.sh puts them in
# FROM/ppOCRModel) to TO/ppOCRModel when they are there; quiet when not.
set(names det.onnx rec.onnx cls.onnx keys.txt)
foreach(name ${names})
  if(EXISTS "${FROM}/ppOCRModel/${name}")
    file(MAKE_DIRECTORY "${TO}/ppOCRModel")
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different
      "${FROM}/ppOCRModel/${name}" "${TO}/ppOCRModel/${name}")
  endif()
endforeach()
