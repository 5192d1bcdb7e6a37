-- One fixed GET request (BENCH_PATH) with the token.
local dir = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(dir .. "report.lua")

wrk.method = "GET"
wrk.path = env("BENCH_PATH")
wrk.headers["Authorization"] = bearer
