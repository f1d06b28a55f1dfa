-- wrk posting the block page's form as fast as the server answers, each request from a client of its own (named in
-- X-Forwarded-For, which the server trusts from 127.0.0.1), so that the per-client limit does not apply.
--   wrk -s requests_post.lua URL -- ORIGIN
local threads = 0

function setup(thread)
    thread:set("id", threads)
    threads = threads + 1
end

function init(args)
    origin = args[1]
    count = 0
end

function request()
    count = count + 1
    local client = string.format("10.%d.%d.%d", id % 250, math.floor(count / 250) % 250, count % 250)
    local body = "url=http%3A%2F%2Flogin.example-bank.test%2F&feature=anti-phishing&lang=en&justification=benchmark" ..
        "&reference=W" .. id .. "-" .. count
    return wrk.format("POST", "/.blockpage/request", {
        ["Content-Type"] = "application/x-www-form-urlencoded",
        ["Origin"] = origin,
        ["X-Forwarded-For"] = client,
    }, body)
end
