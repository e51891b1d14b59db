-- Optional: wakes the processor the moment the ERP queues work, instead of at its next
-- one-second tick. Each trigger announces on the channel "dorvane_fila" a row that became
-- ready for the processor (an emission, a cancellation, a correction letter, a voiding, a
-- GNRE guide); the announcement reaches the processor when the ERP's transaction commits.
-- A processor that finds the function dorvane_fila_avisa at activation listens on the
-- channel; without this file everything works as before, a tick a second.
-- Load it into the ERP's database once (psql -f sql/queue_wakeup.sql); loading it again
-- replaces the triggers. Remove with: DROP FUNCTION dorvane_fila_avisa() CASCADE;

SET client_min_messages = warning;

CREATE OR REPLACE FUNCTION dorvane_fila_avisa() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('dorvane_fila', TG_TABLE_NAME);
  RETURN NULL;
END
$$;

-- The states the processor's batch takes up, per table.
DROP TRIGGER IF EXISTS dorvane_fila_nfc ON zvnfccfi;
CREATE TRIGGER dorvane_fila_nfc AFTER INSERT OR UPDATE OF cfiprcnfc ON zvnfccfi
  FOR EACH ROW WHEN (NEW.cfiprcnfc IN ('EN', 'CN', 'IN'))
  EXECUTE FUNCTION dorvane_fila_avisa();

DROP TRIGGER IF EXISTS dorvane_fila_nfe ON zvnfecfi;
CREATE TRIGGER dorvane_fila_nfe AFTER INSERT OR UPDATE OF cfiprcnfe ON zvnfecfi
  FOR EACH ROW WHEN (NEW.cfiprcnfe IN ('EN', 'CN', 'PV', 'CR', 'IN'))
  EXECUTE FUNCTION dorvane_fila_avisa();

DROP TRIGGER IF EXISTS dorvane_fila_gnr ON zvgnrcfi;
CREATE TRIGGER dorvane_fila_gnr AFTER INSERT OR UPDATE OF cfiprcgnr ON zvgnrcfi
  FOR EACH ROW WHEN (NEW.cfiprcgnr = 'EN')
  EXECUTE FUNCTION dorvane_fila_avisa();
