/* HookOnShutdown: notes every stop in a file beside the configuration. The
   queue is gone by now; the configuration functions still answer. */
file = QrvRexxGetConfigVar('Directory') || '/stops.txt'
call lineout file, date('S') time() 'QarvelD' QrvRexxGetVersion() 'stopped'
call lineout file
return
