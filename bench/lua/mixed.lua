-- 90 % reads, 10 % writes: a fixed cycle of 20 requests per thread, each thread starting
-- at a different point. Per 10 requests: 3 account by id, 2 account list, 3 transaction
-- details, 1 goods report, then one write (a vendor create, next time a staff update).
local dir = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(dir .. "report.lua")

local cycle = {}
local position = 0

function init(args)
  local auth = { ["Authorization"] = bearer }
  local json = { ["Authorization"] = bearer, ["Content-Type"] = "application/json" }
  local list = wrk.format("GET", "/api/rekeningbelanja", auth)
  local account = wrk.format("GET", "/api/rekeningbelanja/" .. env("BENCH_ACCOUNT_ID"), auth)
  local detail = wrk.format("GET", "/api/transaksi/" .. env("BENCH_TX_ID"), auth)
  local report = wrk.format("GET", "/api/viewtransaksibarang/" .. env("BENCH_PERIOD_ID"), auth)
  local vendor = wrk.format("POST", "/api/rekanan", json, env("BENCH_VENDOR_BODY"))
  local staff = wrk.format("PUT", "/api/gtk/" .. env("BENCH_GTK_ID"), json, env("BENCH_GTK_BODY"))
  local reads = { account, list, detail, account, detail, list, account, detail, report }
  for _, write in ipairs({ vendor, staff }) do
    for _, r in ipairs(reads) do cycle[#cycle + 1] = r end
    cycle[#cycle + 1] = write
  end
  position = ((tonumber(thread_id) or 0) * 7) % #cycle
end

function request()
  position = position % #cycle + 1
  return cycle[position]
end
