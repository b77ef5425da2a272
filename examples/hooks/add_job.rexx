/* HookOnAddJob: queues only jobs of known users. A refused job file is
   renamed so that it is not offered (and logged) again at every scan. */
parse arg keyword path
if QrvRexxGetHotJob('JOB') \= 'OK' then return 'queue'
if wordpos(translate(job._User), 'ALICE BOB GUEST') > 0 then return 'queue'
address cmd 'mv "'path'" "'path'.refused"'
return keyword
