INSERT INTO `example-data.mart.orders` (order_id, customer_id, amount, ordered_at)
SELECT o.id, o.customer, o.total, o.created
FROM `example-data.shop_raw.orders` AS o
WHERE DATE(o.created) = CURRENT_DATE();
