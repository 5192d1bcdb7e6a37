-- POST /api/rekanan: every request stores one more vendor.
local dir = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(dir .. "report.lua")

wrk.method = "POST"
wrk.path = "/api/rekanan"
wrk.body = env("BENCH_VENDOR_BODY")
wrk.headers["Authorization"] = bearer
wrk.headers["Content-Type"] = "application/json"
