# Writes a synthetic site of COUNT small pages into ROOT, for the lookup
# benchmark (a table of this size exists only there).
#   cmake -DROOT=<dir> -DCOUNT=<n> -P make_bench_site.cmake
file(REMOVE_RECURSE "${ROOT}")
math(EXPR last "${COUNT} - 1")
foreach(i RANGE ${last})
  math(EXPR folder "${i} % 97")
  file(WRITE "${ROOT}/articles/${folder}/page-${i}.html"
    "<!DOCTYPE html>\n<html lang=\"zh-Hans\"><head><title>第${i}篇</title></head>\n<body><p>文章 ${i}</p></body></html>\n")
endforeach()
