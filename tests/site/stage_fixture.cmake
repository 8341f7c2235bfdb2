# Stages the test site: the committed fixture plus one large, highly
# compressible file made here so that it is never committed.
#   cmake -DFIXTURE=<dir> -DROOT=<dir> -DSTAMP=<file> -P stage_fixture.cmake
file(MAKE_DIRECTORY "${ROOT}")
file(COPY "${FIXTURE}/" DESTINATION "${ROOT}")

set(line "  <url><loc>https://tovaren.app/articles/page</loc><changefreq>monthly</changefreq></url>\n")
set(chunk "")
foreach(i RANGE 63)
  string(APPEND chunk "${line}")
endforeach()
set(body "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n")
foreach(i RANGE 255)
  string(APPEND body "${chunk}")
endforeach()
string(APPEND body "</urlset>\n")
file(MAKE_DIRECTORY "${ROOT}/large")
file(WRITE "${ROOT}/large/sitemap-pages.xml.new" "${body}")
file(COPY_FILE "${ROOT}/large/sitemap-pages.xml.new" "${ROOT}/large/sitemap-pages.xml" ONLY_IF_DIFFERENT)
file(REMOVE "${ROOT}/large/sitemap-pages.xml.new")
file(TOUCH "${STAMP}")
